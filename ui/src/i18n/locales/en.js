export default {
  common: {
    retry: "Retry",
    dismiss: "Dismiss",
    regenerate: "Regenerate",
    close: "Close",
    grantPermission: "Grant permission",
  },
  lang: {
    label: "Language",
  },
  autostart: {
    label: "Open at login",
  },
  nav: {
    account: "Account",
    feedback: "Feedback",
    shortcuts: "Shortcuts",
  },
  explainLabels: {
    definition: "Definition",
    usage: "Usage",
    keyPoints: "Key points",
  },
  popup: {
    title: {
      rephrase: "Rephrase",
      explain: "Explain",
    },
    header: {
      feedback: "Send feedback",
    },
    loading: {
      rephrase: [
        "Polishing your prose…",
        "Untangling sentences…",
        "Trimming the fat…",
        "Smoothing the rough edges…",
        "Finding the right words…",
        "Tightening things up…",
        "Reaching for a cleaner phrase…",
        "Giving it a once-over…",
      ],
      explain: [
        "Reading between the lines…",
        "Consulting the thesaurus…",
        "Making sense of it all…",
        "Breaking it down…",
        "Untangling the meaning…",
        "Getting to the heart of it…",
        "Turning jargon into plain English…",
        "Double-checking the nuance…",
        "Putting it in plain words…",
      ],
    },
    notice: {
      replaceFailed:
        "Couldn't replace the text automatically. It's on the clipboard — paste it where it belongs with {key}+V.",
      copyFailed:
        "Couldn't copy automatically. The text is selected — middle-click where it belongs to paste it.",
      incomplete: "This response may be incomplete.",
      explainUnavailable: "Couldn't read the explanation. Try regenerating.",
    },
    language: {
      prompt: "What language is this in?",
      continue: "Continue",
    },
    tooLong: {
      title: "This selection is too long",
      limit: "Parlune handles up to {limit} characters at a time.",
      length: "This selection has {length}.",
      hint: "Select a shorter part and try again.",
    },
    tones: {
      shorter: "Shorter",
      polite: "More polite",
      firmer: "Firmer",
      friendlier: "Friendlier",
    },
    footer: {
      stopDiscard: "Stop and discard",
      discard: "Discard",
      accept: "Accept",
      copy: "Copy",
      flag: "Not helpful",
      flagGiven: "Feedback recorded",
    },
    rating: {
      prompt: "What wasn't quite right?",
      skip: "Skip",
      reasons: {
        tone: "Wrong tone",
        inaccurate: "Inaccurate",
        length: "Too long/short",
        other: "Other",
      },
    },
  },
  onboarding: {
    welcome: {
      oneShortcut: "Just one keyboard shortcut to remember.",
      lede: "Select text in any app, press these keys, then choose {rephrase} for a cleaner version — ready to paste in place — or {explain} to understand it.",
      getStarted: "Get started",
    },
    accessibility: {
      title: "Allow Accessibility",
      lede: "Parlune copies your selection and types the rephrased text back for you. macOS gates that behind Accessibility permission.",
      captureFailed:
        "That keyboard shortcut couldn't read your selection — grant access below and try again.",
      hint1: "Click {grant}, then {open}.",
      hint1Grant: "Grant permission",
      hint1Open: "Open System Settings",
      hint2: "Find {app} in the list and switch it on.",
      openSettingsBtn: "Open Accessibility Settings",
      granted: "Permission granted",
      waiting: "Waiting for permission…",
    },
    shortcut: {
      title: "How it works",
      continue: "Continue",
    },
    tutorial: {
      sample:
        "hey, just wanted to check if you maybe had some time to look at the thing i sent last week, no rush tho",
      rephrased:
        "Hi! Just checking whether you've had a chance to look at what I sent last week. No rush.",
      explainSummary:
        "The writer is gently asking whether you've looked at something they sent last week, and makes clear there's no hurry.",
      explainPoint1: "It's a friendly follow-up, not a complaint.",
      explainPoint2: "“No rush” means a reply can wait.",
      step1: "Select the text above.",
      step2: "Press {keys}.",
      step3: "In the menu that opens, choose {rephrase} or {explain}.",
      nudge: "Select the text above first, then press the keys again.",
      accepted: "Done — your text was replaced. It works the same way in any app.",
    },
    conflict: {
      title: "Keyboard shortcut unavailable",
      body: "The combined keys {keys} are already claimed by another app, so Parlune couldn't register them. Quit or rebind whatever is using them, then retry.",
    },
    ready: {
      titleSignedIn: "You're all set",
      titleSignedOut: "One more step",
      doneBody: "Click below to start. From then on, select text in any app and press {keys}.",
      locationMac: "menu bar",
      locationOther: "system tray",
      signedOutBody:
        "Create an account below to finish setup — your keyboard shortcuts are ready to go the moment you do.",
      startUsing: "Start using",
      loading: "Connecting to your account…",
      loadFailedTitle: "Can't reach the sign-in service",
      loadFailedBody: "Check your internet connection, then try again.",
      shortcutsHint:
        "Parlune lives in the {location}. If you ever forget the keyboard shortcut, click its icon there and choose {shortcuts} to see it again.",
    },
  },
  account: {
    titleSignup: "Create your account",
    titleSignin: "Sign in",
    signinRequired: "Sign in to use the Rephrase/Explain keyboard shortcuts.",
    emailPlaceholder: "you{'@'}example.com",
    sendCode: "Send code",
    haveAccount: "Already have an account?",
    signinLink: "Sign in",
    noAccount: "Don't have an account?",
    signupLink: "Sign up",
    codeTitle: "Enter the code",
    codeSentTo: "We sent a code to {email}",
    codePlaceholder: "000000",
    verify: "Verify",
    useDifferentEmail: "Use a different email",
    safeToClose: "You're signed in — you can safely close this window.",
    signedInAs: "Signed in as {email}",
    logOut: "Log out",
    errors: {
      stillLoading: "Still loading — try again in a moment.",
      sendFailed: "Couldn't send a code. Try again.",
      badCode: "That code didn't work. Try again.",
      ref: "Error code: {ref}",
    },
  },
  shortcuts: {
    conflictTitle: "Keyboard shortcut unavailable",
    conflictBody: "Another app has claimed this keyboard shortcut, so it isn't working right now.",
    accessibilityTitle: "Accessibility permission needed",
    accessibilityBody: "Parlune needs it to read your selection and type results back.",
    openSettingsBtn: "Open Settings",
    step1: "Select text in any app, then press the combined keys shown above.",
    rephraseStep2:
      "A small window shows the rewrite — click {accept} to paste it back over your selection.",
    explainStep2:
      "Read the explanation in the popup — it's yours to {copy} and never replaces your text.",
    quickHeading: "Quick shortcut",
    quickBody:
      "Want one action without the menu? Turn on the combined keys {keys} and choose which action they run.",
    quickOff: "Off",
    quickConflict:
      "Another app is already using {keys}, so the quick shortcut isn't working right now.",
    launcherHeading: "Rephrase or explain",
    pickStep: "In the small menu that opens, choose {rephrase} or {explain}.",
  },
  feedback: {
    lede: "A bug you hit, a feature you want, anything really.",
    categoryGroupLabel: "Feedback category",
    categoryBug: "Bug",
    categoryIdea: "Idea",
    categoryOther: "Other",
    placeholder: "A bug you hit, a feature you want, anything really…",
    success: "Thanks — got it.",
    error: "Couldn't send that. Try again.",
    send: "Send",
    sending: "Sending…",
    signedOut: "Sign in on the Account page to send feedback from here — or email us directly:",
    supportLine: "Or email us at {email}",
  },
  update: {
    failed: "Update failed — {error}",
    installing: "Downloading the update…",
    available: "Version {version} is available.",
    installBtn: "Install and restart",
    installingBtn: "Installing…",
  },
  picker: {
    rephraseHint: "Rewrite it more clearly",
    explainHint: "Understand what it means",
  },
};
