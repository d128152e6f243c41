export default {
  common: {
    captureFailed: "Le raccourci clavier n'a pas pu copier votre sélection : rien n'a été envoyé. Sélectionnez le texte et appuyez à nouveau sur les touches.",
    retry: "Réessayer",
    dismiss: "Fermer",
    regenerate: "Régénérer",
    close: "Fermer",
    grantPermission: "Accorder l'autorisation",
  },
  lang: {
    label: "Langue",
  },
  autostart: {
    label: "Ouvrir à la connexion",
  },
  nav: {
    account: "Compte",
    feedback: "Avis",
    shortcuts: "Raccourcis",
  },
  explainLabels: {
    definition: "Définition",
    usage: "Utilisation",
    keyPoints: "Points clés",
  },
  popup: {
    title: {
      rephrase: "Reformuler",
      explain: "Expliquer",
    },
    header: {
      feedback: "Envoyer un avis",
    },
    loading: {
      rephrase: [
        "On peaufine votre prose…",
        "On démêle les phrases…",
        "On élague le superflu…",
        "On arrondit les angles…",
        "On cherche les mots justes…",
        "On resserre le propos…",
        "On cherche une tournure plus nette…",
        "Un dernier coup d'œil…",
      ],
      explain: [
        "On lit entre les lignes…",
        "On consulte le dictionnaire…",
        "On démêle tout ça…",
        "On décortique…",
        "On dénoue le sens…",
        "On va au cœur du sujet…",
        "On traduit le jargon en langage clair…",
        "On vérifie les nuances…",
        "On le dit simplement…",
      ],
    },
    notice: {
      replaceFailed:
        "Impossible de remplacer le texte automatiquement. Il est dans le presse-papiers — collez-le à sa place avec {key}+V.",
      copyFailed:
        "Impossible de copier automatiquement. Le texte est sélectionné — cliquez avec le bouton du milieu à l'endroit voulu pour le coller.",
      incomplete: "Cette réponse est peut-être incomplète.",
      explainUnavailable: "Impossible de lire l'explication. Essayez de régénérer.",
    },
    language: {
      prompt: "Dans quelle langue est ce texte ?",
      continue: "Continuer",
    },
    tooLong: {
      title: "Cette sélection est trop longue",
      limit: "Parlune traite jusqu'à {limit} caractères à la fois.",
      length: "Cette sélection en compte {length}.",
      hint: "Sélectionnez un passage plus court et réessayez.",
    },
    tones: {
      shorter: "Plus court",
      polite: "Plus poli",
      firmer: "Plus ferme",
      friendlier: "Plus amical",
    },
    footer: {
      stopDiscard: "Arrêter et ignorer",
      discard: "Ignorer",
      accept: "Accepter",
      copy: "Copier",
      flag: "Pas utile",
      flagGiven: "Avis enregistré",
    },
    rating: {
      prompt: "Qu'est-ce qui n'allait pas ?",
      skip: "Passer",
      reasons: {
        tone: "Mauvais ton",
        inaccurate: "Inexact",
        length: "Trop long/court",
        other: "Autre",
      },
    },
  },
  onboarding: {
    welcome: {
      oneShortcut: "Un seul raccourci clavier à retenir.",
      lede: "Sélectionnez du texte dans n'importe quelle application, appuyez sur ces touches, puis choisissez {rephrase} pour une version plus claire — prête à coller à sa place — ou {explain} pour le comprendre.",
      getStarted: "Commencer",
    },
    accessibility: {
      title: "Autoriser l'accessibilité",
      lede: "Parlune copie votre sélection et saisit à votre place le texte reformulé. macOS protège cette action derrière l'autorisation d'accessibilité.",
      captureFailed:
        "Ce raccourci clavier n'a pas pu lire votre sélection — accordez l'accès ci-dessous et réessayez.",
      hint1: "Cliquez sur {grant}, puis sur {open}.",
      hint1Grant: "Accorder l'autorisation",
      hint1Open: "Ouvrir les Réglages Système",
      hint2: "Trouvez {app} dans la liste et activez-le.",
      openSettingsBtn: "Ouvrir les réglages d'accessibilité",
      granted: "Autorisation accordée",
      waiting: "En attente de l'autorisation…",
      linux: {
        title: "Accès au clavier indisponible",
        lede: "Parlune copie votre sélection et saisit à votre place le texte reformulé grâce à l'extension XTest du serveur X. Cette session n'a pas d'affichage X avec XTest — une session uniquement Wayland, par exemple.",
        captureFailed: "Ce raccourci clavier n'a pas pu lire votre sélection — Parlune n'a trouvé aucun affichage X avec XTest pour la copier.",
        hint1: "Ouvrez une session X11 — sur l'écran de connexion, choisissez-en une comme « GNOME sur Xorg » — et lancez Parlune dans cette session.",
        hint2: "Dès qu'un affichage X avec XTest est disponible, cette étape se poursuit d'elle-même.",
        checkAgain: "Vérifier à nouveau",
        granted: "Affichage X trouvé",
        waiting: "En attente d'un affichage X…",
      },
    },
    shortcut: {
      title: "Comment ça marche",
      continue: "Continuer",
    },
    tutorial: {
      sampleLabel: "Texte d'exemple",
      openPickerFailed: "Le menu ne s'est pas ouvert. Appuyez à nouveau sur les touches.",
      sample:
        "salut, je voulais juste savoir si t'avais eu un peu de temps pour regarder le truc que je t'ai envoyé la semaine dernière, rien d'urgent hein",
      rephrased:
        "Salut ! As-tu eu le temps de regarder ce que je t'ai envoyé la semaine dernière ? Rien d'urgent.",
      explainSummary:
        "L'auteur demande gentiment si tu as regardé ce qu'il t'a envoyé la semaine dernière, en précisant que ce n'est pas pressé.",
      explainPoint1: "C'est une relance amicale, pas un reproche.",
      explainPoint2: "« Rien d'urgent » veut dire que la réponse peut attendre.",
      step1: "Sélectionnez le texte ci-dessus.",
      step2: "Appuyez sur {keys}.",
      step3: "Dans le menu qui s'ouvre, choisissez {rephrase} ou {explain}.",
      nudge: "Sélectionnez d'abord le texte ci-dessus, puis appuyez de nouveau sur les touches.",
      accepted:
        "C'est fait — votre texte a été remplacé. Cela fonctionne de la même façon dans toutes les applications.",
    },
    conflict: {
      title: "Raccourci clavier indisponible",
      body: "Les touches combinées {keys} sont déjà utilisées par une autre application, donc Parlune n'a pas pu les enregistrer. Quittez l'application concernée ou changez son raccourci clavier, puis réessayez.",
    },
    ready: {
      titleSignedIn: "Tout est prêt",
      titleSignedOut: "Encore une étape",
      doneBody:
        "Cliquez ci-dessous pour commencer. Ensuite, sélectionnez du texte dans n'importe quelle application et appuyez sur {keys}.",
      locationMac: "la barre des menus",
      locationOther: "la zone de notification",
      signedOutBody:
        "Créez un compte ci-dessous pour terminer la configuration — vos raccourcis clavier seront prêts dès que ce sera fait.",
      startUsing: "Commencer à utiliser",
      loading: "Connexion à votre compte…",
      loadFailedTitle: "Le service de connexion est injoignable",
      loadFailedBody: "Vérifiez votre connexion Internet, puis réessayez.",
      shortcutsHint:
        "Parlune se trouve dans {location}. Si vous oubliez le raccourci clavier, cliquez sur son icône et choisissez {shortcuts} pour le revoir à tout moment.",
    },
  },
  account: {
    emailLabel: "Adresse e-mail",
    titleSignup: "Créez votre compte",
    titleSignin: "Connexion",
    signinRequired: "Connectez-vous pour utiliser les raccourcis clavier Reformuler/Expliquer.",
    emailPlaceholder: "vous{'@'}exemple.fr",
    sendCode: "Envoyer le code",
    haveAccount: "Vous avez déjà un compte ?",
    signinLink: "Se connecter",
    noAccount: "Pas encore de compte ?",
    signupLink: "S'inscrire",
    codeTitle: "Saisissez le code",
    codeSentTo: "Nous avons envoyé un code à {email}",
    codePlaceholder: "000000",
    verify: "Vérifier",
    useDifferentEmail: "Utiliser une autre adresse e-mail",
    safeToClose: "Vous êtes connecté — vous pouvez fermer cette fenêtre.",
    notKept: "Votre connexion ne sera pas conservée : le trousseau du système est absent ou verrouillé, vous vous reconnecterez au prochain démarrage de Parlune.",
    signedInAs: "Connecté en tant que {email}",
    logOut: "Se déconnecter",
    errors: {
      stillLoading: "Chargement en cours — réessayez dans un instant.",
      sendFailed: "Impossible d'envoyer un code. Réessayez.",
      badCode: "Ce code n'a pas fonctionné. Réessayez.",
      ref: "Code d'erreur : {ref}",
    },
  },
  shortcuts: {
    quickLoadFailed: "Impossible de lire le réglage du raccourci rapide.",
    quickSaveFailed: "Impossible de modifier le raccourci rapide. Réessayez.",
    linux: {
      accessibilityTitle: "Accès au clavier indisponible",
      accessibilityBody: "Parlune a besoin d'un affichage X avec l'extension XTest pour lire votre sélection et saisir les résultats.",
    },
    conflictTitle: "Raccourci clavier indisponible",
    conflictBody:
      "Une autre application utilise ce raccourci clavier, il ne fonctionne donc pas pour le moment.",
    accessibilityTitle: "Autorisation d'accessibilité requise",
    accessibilityBody: "Parlune en a besoin pour lire votre sélection et saisir les résultats.",
    openSettingsBtn: "Ouvrir les réglages",
    step1:
      "Sélectionnez du texte dans n'importe quelle application, puis appuyez sur les touches combinées ci-dessus.",
    rephraseStep2:
      "Une petite fenêtre affiche la réécriture — cliquez sur {accept} pour la coller à la place de votre sélection.",
    explainStep2:
      "Lisez l'explication dans la fenêtre — libre à vous de la {copy}, elle ne remplace jamais votre texte.",
    quickHeading: "Raccourci rapide",
    quickBody:
      "Une seule action sans passer par le menu ? Activez les touches combinées {keys} et choisissez l'action qu'elles lancent.",
    quickOff: "Désactivé",
    quickConflict:
      "Une autre application utilise déjà {keys}, le raccourci rapide ne fonctionne donc pas pour le moment.",
    launcherHeading: "Reformuler ou expliquer",
    pickStep: "Dans le petit menu qui s'ouvre, choisissez {rephrase} ou {explain}.",
  },
  feedback: {
    lede: "Un bug rencontré, une fonctionnalité souhaitée, vraiment tout ce que vous voulez.",
    categoryGroupLabel: "Catégorie de l'avis",
    categoryBug: "Bug",
    categoryIdea: "Idée",
    categoryOther: "Autre",
    placeholder: "Dites-nous ce qui s'est passé, ou ce que vous aimeriez voir…",
    success: "Merci — bien reçu.",
    error: "Impossible d'envoyer. Réessayez.",
    send: "Envoyer",
    sending: "Envoi…",
    signedOut:
      "Connectez-vous sur la page Compte pour envoyer un avis d'ici — ou écrivez-nous directement :",
    supportLine: "Ou écrivez-nous à {email}",
  },
  update: {
    failed: {
      download: "La mise à jour n'a pas pu être téléchargée.",
      refused: "Le téléchargement n'est pas une version authentique de Parlune ; rien n'a été installé.",
      write: "La mise à jour n'a pas pu être enregistrée là où Parlune est installé.",
      withdrawn: "Cette mise à jour n'est plus proposée.",
      changed: "La version {version} est désormais proposée à la place.",
      restart: "La mise à jour est installée, mais Parlune n'a pas pu redémarrer. Quittez-le et relancez-le.",
      other: "La mise à jour a échoué.",
    },
    installing: "Téléchargement de la mise à jour…",
    available: "La version {version} est disponible.",
    installBtn: "Installer et redémarrer",
    installingBtn: "Installation…",
  },
  picker: {
    rephraseHint: "Le réécrire plus clairement",
    explainHint: "Comprendre ce qu'il veut dire",
  },
};
