export default {
  common: {
    retry: "Tentar de novo",
    dismiss: "Dispensar",
    regenerate: "Gerar de novo",
    close: "Fechar",
    grantPermission: "Conceder permissão",
  },
  lang: {
    label: "Idioma",
  },
  autostart: {
    label: "Abrir ao iniciar a sessão",
  },
  nav: {
    account: "Conta",
    feedback: "Feedback",
    shortcuts: "Atalhos",
  },
  explainLabels: {
    definition: "Definição",
    usage: "Uso",
    keyPoints: "Pontos-chave",
  },
  popup: {
    title: {
      rephrase: "Reformular",
      explain: "Explicar",
    },
    header: {
      feedback: "Enviar feedback",
    },
    loading: {
      rephrase: [
        "Lapidando o seu texto…",
        "Desembaraçando as frases…",
        "Cortando o excesso…",
        "Aparando as arestas…",
        "Procurando as palavras certas…",
        "Deixando tudo mais enxuto…",
        "Buscando uma frase mais limpa…",
        "Dando uma última revisada…",
      ],
      explain: [
        "Lendo nas entrelinhas…",
        "Consultando o dicionário…",
        "Entendendo tudo isso…",
        "Destrinchando…",
        "Desembaraçando o sentido…",
        "Indo ao centro da questão…",
        "Traduzindo o jargão para palavras simples…",
        "Conferindo as nuances…",
        "Dizendo de um jeito simples…",
      ],
    },
    notice: {
      replaceFailed:
        "Não foi possível substituir o texto automaticamente. Ele está na área de transferência — cole-o no lugar certo com {key}+V.",
      copyFailed:
        "Não foi possível copiar automaticamente. O texto está selecionado — clique com o botão do meio onde quiser para colá-lo.",
      incomplete: "Esta resposta pode estar incompleta.",
      explainUnavailable: "Não foi possível ler a explicação. Tente gerar de novo.",
    },
    language: {
      prompt: "Em que idioma está isto?",
      continue: "Continuar",
    },
    tooLong: {
      title: "Esta seleção é longa demais",
      limit: "O Parlune processa até {limit} caracteres por vez.",
      length: "Esta seleção tem {length}.",
      hint: "Selecione um trecho menor e tente de novo.",
    },
    tones: {
      shorter: "Mais curto",
      polite: "Mais educado",
      firmer: "Mais firme",
      friendlier: "Mais amigável",
    },
    footer: {
      stopDiscard: "Parar e descartar",
      discard: "Descartar",
      accept: "Aceitar",
      copy: "Copiar",
      flag: "Não ajudou",
      flagGiven: "Feedback registrado",
    },
    rating: {
      prompt: "O que não ficou bom?",
      skip: "Pular",
      reasons: {
        tone: "Tom errado",
        inaccurate: "Impreciso",
        length: "Longo/curto demais",
        other: "Outro",
      },
    },
  },
  onboarding: {
    welcome: {
      oneShortcut: "Só um atalho de teclado para lembrar.",
      lede: "Selecione um texto em qualquer app, pressione estas teclas e escolha {rephrase} para uma versão mais clara — pronta para colar no lugar — ou {explain} para entendê-lo.",
      getStarted: "Começar",
    },
    accessibility: {
      title: "Permitir Acessibilidade",
      lede: "O Parlune copia sua seleção e digita o texto reformulado por você. O macOS protege isso com a permissão de Acessibilidade.",
      captureFailed:
        "Esse atalho de teclado não conseguiu ler sua seleção — conceda o acesso abaixo e tente de novo.",
      hint1: "Clique em {grant} e depois em {open}.",
      hint1Grant: "Conceder permissão",
      hint1Open: "Abrir os Ajustes do Sistema",
      hint2: "Encontre o {app} na lista e ative-o.",
      openSettingsBtn: "Abrir os ajustes de Acessibilidade",
      granted: "Permissão concedida",
      waiting: "Aguardando a permissão…",
      linux: {
        title: "Acesso ao teclado indisponível",
        lede: "O Parlune copia sua seleção e digita o texto reformulado para você pela extensão XTest do servidor X. Esta sessão não tem uma tela X com XTest — uma sessão só Wayland, por exemplo.",
        captureFailed: "Esse atalho de teclado não conseguiu ler sua seleção — o Parlune não encontrou uma tela X com XTest para copiá-la.",
        hint1: "Entre em uma sessão X11 — na tela de login, escolha uma como “GNOME no Xorg” — e abra o Parlune nela.",
        hint2: "Assim que houver uma tela X com XTest, esta etapa avança sozinha.",
        checkAgain: "Verificar de novo",
        granted: "Tela X encontrada",
        waiting: "Aguardando uma tela X…",
      },
    },
    shortcut: {
      title: "Como funciona",
      continue: "Continuar",
    },
    tutorial: {
      sample:
        "oi, só queria saber se vc teve um tempinho pra olhar aquilo que te mandei semana passada, sem pressa viu",
      rephrased:
        "Oi! Você teve a chance de olhar o que te mandei na semana passada? Sem pressa.",
      explainSummary:
        "Quem escreve pergunta com gentileza se você já olhou o que foi enviado na semana passada e deixa claro que não há pressa.",
      explainPoint1: "É um lembrete amigável, não uma reclamação.",
      explainPoint2: "“Sem pressa” quer dizer que a resposta pode esperar.",
      step1: "Selecione o texto acima.",
      step2: "Pressione {keys}.",
      step3: "No menu que se abre, escolha {rephrase} ou {explain}.",
      nudge: "Selecione primeiro o texto acima e pressione as teclas de novo.",
      accepted: "Pronto — seu texto foi substituído. Funciona do mesmo jeito em qualquer app.",
    },
    conflict: {
      title: "Atalho de teclado indisponível",
      body: "A combinação de teclas {keys} já está sendo usada por outro app, então o Parlune não conseguiu registrá-la. Feche ou troque o atalho de teclado do que estiver usando e tente de novo.",
    },
    ready: {
      titleSignedIn: "Tudo pronto",
      titleSignedOut: "Só mais um passo",
      doneBody:
        "Clique abaixo para começar. A partir daí, selecione um texto em qualquer app e pressione {keys}.",
      locationMac: "na barra de menus",
      locationOther: "na bandeja do sistema",
      signedOutBody:
        "Crie uma conta abaixo para concluir a configuração — seus atalhos de teclado estarão prontos assim que você fizer isso.",
      startUsing: "Começar a usar",
      loading: "Conectando à sua conta…",
      loadFailedTitle: "Não foi possível acessar o serviço de login",
      loadFailedBody: "Verifique sua conexão com a internet e tente de novo.",
      shortcutsHint:
        "O Parlune fica {location}. Se você esquecer o atalho de teclado, clique no ícone dele e escolha {shortcuts} para vê-lo de novo.",
    },
  },
  account: {
    titleSignup: "Crie sua conta",
    titleSignin: "Entrar",
    signinRequired: "Entre para usar os atalhos de teclado Reformular/Explicar.",
    emailPlaceholder: "voce{'@'}exemplo.com.br",
    sendCode: "Enviar código",
    haveAccount: "Já tem uma conta?",
    signinLink: "Entrar",
    noAccount: "Não tem uma conta?",
    signupLink: "Cadastre-se",
    codeTitle: "Digite o código",
    codeSentTo: "Enviamos um código para {email}",
    codePlaceholder: "000000",
    verify: "Verificar",
    useDifferentEmail: "Usar outro e-mail",
    safeToClose: "Você entrou — já pode fechar esta janela.",
    signedInAs: "Conectado como {email}",
    logOut: "Sair",
    errors: {
      stillLoading: "Ainda carregando — tente de novo em instantes.",
      sendFailed: "Não foi possível enviar o código. Tente de novo.",
      badCode: "Esse código não funcionou. Tente de novo.",
      ref: "Código do erro: {ref}",
    },
  },
  shortcuts: {
    conflictTitle: "Atalho de teclado indisponível",
    conflictBody: "Outro app está usando este atalho de teclado, então ele não está funcionando agora.",
    accessibilityTitle: "É preciso a permissão de Acessibilidade",
    accessibilityBody: "O Parlune precisa dela para ler sua seleção e digitar os resultados.",
    openSettingsBtn: "Abrir Ajustes",
    step1: "Selecione um texto em qualquer app e pressione a combinação de teclas mostrada acima.",
    rephraseStep2:
      "Uma pequena janela mostra a nova versão — clique em {accept} para colá-la sobre a sua seleção.",
    explainStep2:
      "Leia a explicação na janela — você pode usar {copy} quando quiser, e ela nunca substitui o seu texto.",
    quickHeading: "Atalho rápido",
    quickBody:
      "Quer uma só ação sem passar pelo menu? Ative a combinação de teclas {keys} e escolha qual ação ela executa.",
    quickOff: "Desligado",
    quickConflict:
      "Outro app já está usando {keys}, então o atalho rápido não está funcionando agora.",
    launcherHeading: "Reformular ou explicar",
    pickStep: "No pequeno menu que se abre, escolha {rephrase} ou {explain}.",
  },
  feedback: {
    lede: "Um bug que você encontrou, um recurso que você quer, qualquer coisa.",
    categoryGroupLabel: "Categoria do feedback",
    categoryBug: "Bug",
    categoryIdea: "Ideia",
    categoryOther: "Outro",
    placeholder: "Um bug que você encontrou, um recurso que você quer, qualquer coisa…",
    success: "Obrigado — recebemos.",
    error: "Não foi possível enviar. Tente de novo.",
    send: "Enviar",
    sending: "Enviando…",
    signedOut:
      "Entre na página Conta para enviar feedback daqui — ou mande um e-mail direto para nós:",
    supportLine: "Ou escreva para {email}",
  },
  update: {
    failed: {
      download: "Não foi possível baixar a atualização.",
      refused: "O download não é uma versão autêntica do Parlune, então nada foi instalado.",
      write: "Não foi possível salvar a atualização onde o Parlune está instalado.",
      withdrawn: "Esta atualização não é mais oferecida.",
      changed: "Agora a versão {version} é oferecida no lugar.",
      restart: "A atualização foi instalada, mas o Parlune não conseguiu reiniciar. Feche-o e abra-o novamente.",
      other: "A atualização falhou.",
    },
    installing: "Baixando a atualização…",
    available: "A versão {version} está disponível.",
    installBtn: "Instalar e reiniciar",
    installingBtn: "Instalando…",
  },
  picker: {
    rephraseHint: "Reescrever com mais clareza",
    explainHint: "Entender o que significa",
  },
};
