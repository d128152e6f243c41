export default {
  common: {
    retry: "Reintentar",
    dismiss: "Descartar",
    regenerate: "Regenerar",
    close: "Cerrar",
    grantPermission: "Conceder permiso",
  },
  lang: {
    label: "Idioma",
  },
  autostart: {
    label: "Abrir al iniciar sesión",
  },
  nav: {
    account: "Cuenta",
    feedback: "Comentarios",
    shortcuts: "Atajos",
  },
  explainLabels: {
    definition: "Definición",
    usage: "Uso",
    keyPoints: "Puntos clave",
  },
  popup: {
    title: {
      rephrase: "Reformular",
      explain: "Explicar",
    },
    header: {
      feedback: "Enviar comentarios",
    },
    loading: {
      rephrase: [
        "Puliendo tu prosa…",
        "Desenredando frases…",
        "Quitando lo que sobra…",
        "Limando asperezas…",
        "Buscando las palabras justas…",
        "Ajustando el texto…",
        "Buscando una frase más limpia…",
        "Dándole un último repaso…",
      ],
      explain: [
        "Leyendo entre líneas…",
        "Consultando el diccionario…",
        "Dándole sentido a todo…",
        "Desglosándolo…",
        "Desenredando el significado…",
        "Yendo al fondo del asunto…",
        "Traduciendo la jerga a palabras sencillas…",
        "Revisando los matices…",
        "Diciéndolo con palabras claras…",
      ],
    },
    notice: {
      replaceFailed:
        "No se pudo reemplazar el texto automáticamente. Está en el portapapeles — pégalo donde corresponda con {key}+V.",
      copyFailed:
        "No se pudo copiar automáticamente. El texto está seleccionado — haz clic con el botón central donde corresponda para pegarlo.",
      incomplete: "Es posible que esta respuesta esté incompleta.",
      explainUnavailable: "No se pudo leer la explicación. Prueba a regenerarla.",
    },
    language: {
      prompt: "¿En qué idioma está esto?",
      continue: "Continuar",
    },
    tooLong: {
      title: "Esta selección es demasiado larga",
      limit: "Parlune procesa hasta {limit} caracteres a la vez.",
      length: "Esta selección tiene {length}.",
      hint: "Selecciona una parte más corta y vuelve a intentarlo.",
    },
    tones: {
      shorter: "Más corto",
      polite: "Más cortés",
      firmer: "Más firme",
      friendlier: "Más cercano",
    },
    footer: {
      stopDiscard: "Detener y descartar",
      discard: "Descartar",
      accept: "Aceptar",
      copy: "Copiar",
      flag: "No me ayudó",
      flagGiven: "Comentario registrado",
    },
    rating: {
      prompt: "¿Qué no terminó de estar bien?",
      skip: "Omitir",
      reasons: {
        tone: "Tono equivocado",
        inaccurate: "Inexacto",
        length: "Demasiado largo/corto",
        other: "Otro",
      },
    },
  },
  onboarding: {
    welcome: {
      oneShortcut: "Solo un atajo de teclado que recordar.",
      lede: "Selecciona texto en cualquier app, pulsa estas teclas y elige {rephrase} para obtener una versión más clara — lista para pegar en su sitio — o {explain} para entenderlo.",
      getStarted: "Empezar",
    },
    accessibility: {
      title: "Permitir Accesibilidad",
      lede: "Parlune copia tu selección y escribe por ti el texto reformulado. macOS lo protege tras el permiso de Accesibilidad.",
      captureFailed:
        "Ese atajo de teclado no pudo leer tu selección — concede el acceso abajo y vuelve a intentarlo.",
      hint1: "Haz clic en {grant} y luego en {open}.",
      hint1Grant: "Conceder permiso",
      hint1Open: "Abrir Ajustes del Sistema",
      hint2: "Busca {app} en la lista y actívalo.",
      openSettingsBtn: "Abrir los ajustes de Accesibilidad",
      granted: "Permiso concedido",
      waiting: "Esperando el permiso…",
      linux: {
        title: "Acceso al teclado no disponible",
        lede: "Parlune copia tu selección y escribe por ti el texto reformulado mediante la extensión XTest del servidor X. Esta sesión no tiene una pantalla X con XTest — por ejemplo, una sesión solo Wayland.",
        captureFailed: "Ese atajo de teclado no pudo leer tu selección — Parlune no encontró una pantalla X con XTest para copiarla.",
        hint1: "Inicia una sesión X11 — en la pantalla de inicio de sesión, elige una como «GNOME en Xorg» — y abre Parlune allí.",
        hint2: "En cuanto haya una pantalla X con XTest, este paso avanzará por sí solo.",
        checkAgain: "Comprobar de nuevo",
        granted: "Pantalla X encontrada",
        waiting: "Esperando una pantalla X…",
      },
    },
    shortcut: {
      title: "Cómo funciona",
      continue: "Continuar",
    },
    tutorial: {
      sample:
        "hola, solo quería saber si tuviste un rato para mirar lo que te mandé la semana pasada, sin prisa eh",
      rephrased:
        "¡Hola! ¿Has tenido ocasión de mirar lo que te envié la semana pasada? Sin prisa.",
      explainSummary:
        "Quien escribe pregunta con amabilidad si has mirado lo que te envió la semana pasada, y deja claro que no corre prisa.",
      explainPoint1: "Es un recordatorio amable, no una queja.",
      explainPoint2: "«Sin prisa» significa que la respuesta puede esperar.",
      step1: "Selecciona el texto de arriba.",
      step2: "Pulsa {keys}.",
      step3: "En el menú que se abre, elige {rephrase} o {explain}.",
      nudge: "Primero selecciona el texto de arriba y luego vuelve a pulsar las teclas.",
      accepted: "Listo — tu texto se ha reemplazado. Funciona igual en cualquier app.",
    },
    conflict: {
      title: "Atajo de teclado no disponible",
      body: "Otra app ya usa la combinación de teclas {keys}, así que Parlune no pudo registrarla. Cierra o reasigna la app que la esté usando y vuelve a intentarlo.",
    },
    ready: {
      titleSignedIn: "Todo listo",
      titleSignedOut: "Un paso más",
      doneBody:
        "Haz clic abajo para empezar. A partir de entonces, selecciona texto en cualquier app y pulsa {keys}.",
      locationMac: "la barra de menús",
      locationOther: "la bandeja del sistema",
      signedOutBody:
        "Crea una cuenta abajo para terminar la configuración — tus atajos de teclado estarán listos en cuanto lo hagas.",
      startUsing: "Empezar a usarlo",
      loading: "Conectando con tu cuenta…",
      loadFailedTitle: "No se puede acceder al servicio de inicio de sesión",
      loadFailedBody: "Comprueba tu conexión a internet y vuelve a intentarlo.",
      shortcutsHint:
        "Parlune está en {location}. Si alguna vez olvidas el atajo de teclado, haz clic en su icono y elige {shortcuts} para volver a verlo.",
    },
  },
  account: {
    titleSignup: "Crea tu cuenta",
    titleSignin: "Iniciar sesión",
    signinRequired: "Inicia sesión para usar los atajos de teclado Reformular/Explicar.",
    emailPlaceholder: "tu{'@'}ejemplo.es",
    sendCode: "Enviar código",
    haveAccount: "¿Ya tienes una cuenta?",
    signinLink: "Inicia sesión",
    noAccount: "¿No tienes cuenta?",
    signupLink: "Regístrate",
    codeTitle: "Introduce el código",
    codeSentTo: "Hemos enviado un código a {email}",
    codePlaceholder: "000000",
    verify: "Verificar",
    useDifferentEmail: "Usar otro correo electrónico",
    safeToClose: "Has iniciado sesión — ya puedes cerrar esta ventana.",
    notKept: "Tu inicio de sesión no se guardará: el llavero del sistema falta o está bloqueado, así que volverás a iniciar sesión la próxima vez que se abra Parlune.",
    signedInAs: "Sesión iniciada como {email}",
    logOut: "Cerrar sesión",
    errors: {
      stillLoading: "Todavía se está cargando — inténtalo de nuevo en un momento.",
      sendFailed: "No se pudo enviar el código. Inténtalo de nuevo.",
      badCode: "Ese código no ha funcionado. Inténtalo de nuevo.",
      ref: "Código de error: {ref}",
    },
  },
  shortcuts: {
    conflictTitle: "Atajo de teclado no disponible",
    conflictBody: "Otra app usa este atajo de teclado, así que ahora mismo no funciona.",
    accessibilityTitle: "Se necesita el permiso de Accesibilidad",
    accessibilityBody: "Parlune lo necesita para leer tu selección y escribir los resultados.",
    openSettingsBtn: "Abrir Ajustes",
    step1: "Selecciona texto en cualquier app y pulsa la combinación de teclas que ves arriba.",
    rephraseStep2:
      "Una pequeña ventana muestra la nueva versión — haz clic en {accept} para pegarla sobre tu selección.",
    explainStep2:
      "Lee la explicación en la ventana — puedes {copy} cuando quieras y nunca reemplaza tu texto.",
    quickHeading: "Atajo rápido",
    quickBody:
      "¿Quieres una sola acción sin pasar por el menú? Activa la combinación de teclas {keys} y elige qué acción ejecuta.",
    quickOff: "Desactivado",
    quickConflict: "Otra app ya usa {keys}, así que el atajo rápido no funciona ahora mismo.",
    launcherHeading: "Reformular o explicar",
    pickStep: "En el pequeño menú que se abre, elige {rephrase} o {explain}.",
  },
  feedback: {
    lede: "Un error que encontraste, una función que quieres, lo que sea.",
    categoryGroupLabel: "Categoría del comentario",
    categoryBug: "Error",
    categoryIdea: "Idea",
    categoryOther: "Otro",
    placeholder: "Un error que encontraste, una función que quieres, lo que sea…",
    success: "Gracias — recibido.",
    error: "No se pudo enviar. Inténtalo de nuevo.",
    send: "Enviar",
    sending: "Enviando…",
    signedOut:
      "Inicia sesión en la página Cuenta para enviar comentarios desde aquí — o escríbenos directamente:",
    supportLine: "O escríbenos a {email}",
  },
  update: {
    failed: "La actualización falló — {error}",
    installing: "Descargando la actualización…",
    available: "La versión {version} está disponible.",
    installBtn: "Instalar y reiniciar",
    installingBtn: "Instalando…",
  },
  picker: {
    rephraseHint: "Reescribirlo con más claridad",
    explainHint: "Entender lo que significa",
  },
};
