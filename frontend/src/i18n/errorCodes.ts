// Texts of the error codes the launcher sends, per language. en and fr hold
// every code the page knows; de, es, pl, ru and tr only the security service
// codes, so their other errors show the launcher's own (English) message.
// The fr, de, es, pl and tr texts are written without diacritics.
import type { Language } from './languages';

export type ErrorCodeTable = Record<string, string>;

const en: ErrorCodeTable = {
  SECURITY_API_PROBE_UNREACHABLE: 'The launcher could not reach its security service yet. Please wait a few seconds and try again.',
  SECURITY_API_PROBE_TIMEOUT: 'The launcher is taking longer than expected to contact its security service. Please try again in a moment.',
  SECURITY_API_PROBE_FAILED: 'The launcher could not contact its security service right now. Please try again in a moment.',
  SECURITY_API_REQUEST_UNREACHABLE: 'The launcher lost contact with its security service. Please try again in a moment.',
  SECURITY_API_REQUEST_TIMEOUT: 'The security check is taking longer than expected. Please try again.',
  SECURITY_API_REQUEST_FAILED: 'The launcher could not complete the security check right now. Please try again.',
  SECURITY_API_RESPONSE_READ_FAILED: 'The launcher received an unreadable reply from its security service. Please try again.',
  SECURITY_API_RESPONSE_DECODE_FAILED: 'The launcher received an unexpected reply from its security service. Please restart the launcher and try again.',
  SECURITY_API_EMPTY_RESPONSE: 'The launcher service did not send a complete reply. Please try again.',
  SECURITY_API_HTTP_ERROR: 'The launcher service could not complete the request. Please try again.',
  AUTH_USERNAME_REQUIRED: 'Please enter your username.',
  AUTH_USERNAME_INVALID_LENGTH: 'Your username must contain between 3 and 16 characters.',
  AUTH_USERNAME_INVALID_FORMAT: 'Your username may only contain letters, numbers, and underscores.',
  AUTH_EMAIL_REQUIRED: 'Please enter your email address.',
  AUTH_EMAIL_INVALID: 'Please enter a valid email address.',
  AUTH_PASSWORD_TOO_SHORT: 'Your password must contain at least 6 characters.',
  AUTH_PASSWORD_CONFIRM_MISMATCH: 'Password confirmation does not match.',
  REMOTE_AUTH_SERVICE_UNAVAILABLE: 'The account service is unavailable right now. Please try again in a moment.',
  REMOTE_AUTH_RESPONSE_INVALID: 'The account service returned an unexpected reply. Please try again.',
  REMOTE_AUTH_LOGIN_RESPONSE_INVALID: 'The login service returned an incomplete reply. Please try again.',
  REMOTE_AUTH_NOT_CONFIGURED: 'The launcher login service is not configured yet. Please try again later.',
  REMOTE_AUTH_BACKEND_INSECURE: 'Login is temporarily unavailable because the account service failed a security check.',
  FORGOT_PASSWORD_SERVICE_UNAVAILABLE: 'The password reset service is unavailable right now. Please try again later.',
  LAUNCHER_SETTINGS_LOAD_FAILED: 'Saved launcher settings could not be loaded. Default settings will be used for now.',
  LAUNCHER_SETTINGS_SAVE_FAILED: 'Launcher settings could not be saved right now.',
  FOLDER_PICKER_FAILED: 'The launcher could not open the folder picker. Please enter your game folder manually.',
  GAME_FOLDER_NOT_FOUND: 'The selected game folder could not be found.',
  GAME_FOLDER_INVALID: 'The selected game folder is not valid.',
  GAME_EXECUTABLE_NOT_FOUND: 'RUVO.bin was not found in the selected game folder.',
  GAME_EXECUTABLE_UNTRUSTED: 'RUVO.bin was not started: another account may change it, or it is not the file that the last check verified. Check the client files again and repair them; if that does not help, use Redownload Full Client in the settings.',
  GAME_START_FAILED: 'The game could not be started from the selected folder.',
  GAME_ALREADY_RUNNING: 'The game is already running. Please close it before starting it again.',
  ACTIVE_SESSION_MISSING: 'Please start the launcher session again before trying this action.',
  DLL_HANDSHAKE_MISSING: 'The game has not finished launcher verification yet. Please try again in a moment.',
  DLL_HANDSHAKE_INVALID: 'The game sent an unexpected launcher reply. Please restart the game from the launcher.',
  DLL_HANDSHAKE_INCOMPLETE: 'The game started but did not finish launcher verification correctly. Please try again.',
  LAUNCHER_RUNTIME_UNAVAILABLE: 'The launcher is not ready right now. Please restart it and try again.',
};

const fr: ErrorCodeTable = {
  SECURITY_API_PROBE_UNREACHABLE: "Le launcher n'a pas encore pu joindre son service de securite. Patientez quelques secondes puis reessayez.",
  SECURITY_API_PROBE_TIMEOUT: 'Le launcher met plus de temps que prevu a contacter son service de securite. Reessayez dans un instant.',
  SECURITY_API_PROBE_FAILED: "Le launcher n'a pas pu contacter son service de securite pour le moment. Reessayez dans un instant.",
  SECURITY_API_REQUEST_UNREACHABLE: 'Le launcher a perdu le contact avec son service de securite. Reessayez dans un instant.',
  SECURITY_API_REQUEST_TIMEOUT: 'La verification de securite prend plus de temps que prevu. Reessayez.',
  SECURITY_API_REQUEST_FAILED: "Le launcher n'a pas pu terminer la verification de securite pour le moment. Reessayez.",
  SECURITY_API_RESPONSE_READ_FAILED: 'Le launcher a recu une reponse illisible de son service de securite. Reessayez.',
  SECURITY_API_RESPONSE_DECODE_FAILED: 'Le launcher a recu une reponse inattendue de son service de securite. Redemarrez le launcher puis reessayez.',
  SECURITY_API_EMPTY_RESPONSE: "Le service du launcher n'a pas envoye de reponse complete. Reessayez.",
  SECURITY_API_HTTP_ERROR: "Le service du launcher n'a pas pu traiter la demande. Reessayez.",
  AUTH_USERNAME_REQUIRED: "Veuillez saisir votre nom d'utilisateur.",
  AUTH_USERNAME_INVALID_LENGTH: "Votre nom d'utilisateur doit contenir entre 3 et 16 caracteres.",
  AUTH_USERNAME_INVALID_FORMAT: "Votre nom d'utilisateur ne peut contenir que des lettres, des chiffres et des tirets bas.",
  AUTH_EMAIL_REQUIRED: 'Veuillez saisir votre adresse e-mail.',
  AUTH_EMAIL_INVALID: 'Veuillez saisir une adresse e-mail valide.',
  AUTH_PASSWORD_TOO_SHORT: 'Votre mot de passe doit contenir au moins 6 caracteres.',
  AUTH_PASSWORD_CONFIRM_MISMATCH: 'La confirmation du mot de passe ne correspond pas.',
  REMOTE_AUTH_SERVICE_UNAVAILABLE: 'Le service de compte est indisponible pour le moment. Reessayez dans un instant.',
  REMOTE_AUTH_RESPONSE_INVALID: 'Le service de compte a renvoye une reponse inattendue. Reessayez.',
  REMOTE_AUTH_LOGIN_RESPONSE_INVALID: 'Le service de connexion a renvoye une reponse incomplete. Reessayez.',
  REMOTE_AUTH_NOT_CONFIGURED: "Le service de connexion du launcher n'est pas encore configure. Reessayez plus tard.",
  REMOTE_AUTH_BACKEND_INSECURE: 'La connexion est temporairement indisponible car le service de compte a echoue a un controle de securite.',
  FORGOT_PASSWORD_SERVICE_UNAVAILABLE: 'Le service de reinitialisation du mot de passe est indisponible pour le moment. Reessayez plus tard.',
  LAUNCHER_SETTINGS_LOAD_FAILED: "Les parametres enregistres du launcher n'ont pas pu etre charges. Les parametres par defaut seront utilises pour le moment.",
  LAUNCHER_SETTINGS_SAVE_FAILED: "Les parametres du launcher n'ont pas pu etre enregistres pour le moment.",
  FOLDER_PICKER_FAILED: "Le launcher n'a pas pu ouvrir le selecteur de dossier. Saisissez le dossier du jeu manuellement.",
  GAME_FOLDER_NOT_FOUND: "Le dossier du jeu selectionne est introuvable.",
  GAME_FOLDER_INVALID: "Le dossier du jeu selectionne n'est pas valide.",
  GAME_EXECUTABLE_NOT_FOUND: "RUVO.bin est introuvable dans le dossier du jeu selectionne.",
  GAME_EXECUTABLE_UNTRUSTED: "RUVO.bin n'a pas ete lance : un autre compte peut le modifier, ou ce n'est pas le fichier controle par la derniere verification. Verifiez de nouveau les fichiers du client et reparez-les ; si cela ne suffit pas, utilisez Retelecharger le client complet dans les parametres.",
  GAME_START_FAILED: "Le jeu n'a pas pu etre demarre depuis le dossier selectionne.",
  GAME_ALREADY_RUNNING: 'Le jeu est deja lance. Fermez-le avant de le relancer.',
  ACTIVE_SESSION_MISSING: 'Relancez la session du launcher avant de reessayer cette action.',
  DLL_HANDSHAKE_MISSING: "Le jeu n'a pas encore termine la verification du launcher. Reessayez dans un instant.",
  DLL_HANDSHAKE_INVALID: 'Le jeu a envoye une reponse inattendue au launcher. Relancez le jeu depuis le launcher.',
  DLL_HANDSHAKE_INCOMPLETE: "Le jeu a demarre mais n'a pas termine correctement la verification du launcher. Reessayez.",
  LAUNCHER_RUNTIME_UNAVAILABLE: "Le launcher n'est pas pret pour le moment. Redemarrez-le puis reessayez.",
};

const de: ErrorCodeTable = {
  SECURITY_API_PROBE_UNREACHABLE: 'Der Launcher konnte seinen Sicherheitsdienst noch nicht erreichen. Bitte warte einige Sekunden und versuche es erneut.',
  SECURITY_API_PROBE_TIMEOUT: 'Der Launcher braucht laenger als erwartet, um seinen Sicherheitsdienst zu erreichen. Bitte versuche es gleich erneut.',
  SECURITY_API_PROBE_FAILED: 'Der Launcher kann seinen Sicherheitsdienst gerade nicht erreichen. Bitte versuche es gleich erneut.',
  SECURITY_API_REQUEST_UNREACHABLE: 'Der Launcher hat die Verbindung zu seinem Sicherheitsdienst verloren. Bitte versuche es gleich erneut.',
  SECURITY_API_REQUEST_TIMEOUT: 'Die Sicherheitspruefung dauert laenger als erwartet. Bitte versuche es erneut.',
  SECURITY_API_REQUEST_FAILED: 'Der Launcher konnte die Sicherheitspruefung gerade nicht abschliessen. Bitte versuche es erneut.',
  SECURITY_API_RESPONSE_READ_FAILED: 'Der Launcher hat eine unlesbare Antwort seines Sicherheitsdienstes erhalten. Bitte versuche es erneut.',
  SECURITY_API_RESPONSE_DECODE_FAILED: 'Der Launcher hat eine unerwartete Antwort seines Sicherheitsdienstes erhalten. Bitte starte den Launcher neu und versuche es erneut.',
  SECURITY_API_EMPTY_RESPONSE: 'Der Launcher-Dienst hat keine vollstaendige Antwort gesendet. Bitte versuche es erneut.',
  SECURITY_API_HTTP_ERROR: 'Der Launcher-Dienst konnte die Anfrage nicht abschliessen. Bitte versuche es erneut.',
};

const es: ErrorCodeTable = {
  SECURITY_API_PROBE_UNREACHABLE: 'El launcher aun no ha podido contactar con su servicio de seguridad. Espera unos segundos e intentalo de nuevo.',
  SECURITY_API_PROBE_TIMEOUT: 'El launcher tarda mas de lo esperado en contactar con su servicio de seguridad. Intentalo de nuevo en un momento.',
  SECURITY_API_PROBE_FAILED: 'El launcher no puede contactar con su servicio de seguridad ahora mismo. Intentalo de nuevo en un momento.',
  SECURITY_API_REQUEST_UNREACHABLE: 'El launcher ha perdido el contacto con su servicio de seguridad. Intentalo de nuevo en un momento.',
  SECURITY_API_REQUEST_TIMEOUT: 'La comprobacion de seguridad tarda mas de lo esperado. Intentalo de nuevo.',
  SECURITY_API_REQUEST_FAILED: 'El launcher no ha podido completar la comprobacion de seguridad ahora mismo. Intentalo de nuevo.',
  SECURITY_API_RESPONSE_READ_FAILED: 'El launcher ha recibido una respuesta ilegible de su servicio de seguridad. Intentalo de nuevo.',
  SECURITY_API_RESPONSE_DECODE_FAILED: 'El launcher ha recibido una respuesta inesperada de su servicio de seguridad. Reinicia el launcher e intentalo de nuevo.',
  SECURITY_API_EMPTY_RESPONSE: 'El servicio del launcher no ha enviado una respuesta completa. Intentalo de nuevo.',
  SECURITY_API_HTTP_ERROR: 'El servicio del launcher no ha podido completar la solicitud. Intentalo de nuevo.',
};

const pl: ErrorCodeTable = {
  SECURITY_API_PROBE_UNREACHABLE: 'Launcher nie mogl jeszcze polaczyc sie z usluga bezpieczenstwa. Odczekaj kilka sekund i sprobuj ponownie.',
  SECURITY_API_PROBE_TIMEOUT: 'Polaczenie launchera z usluga bezpieczenstwa trwa dluzej niz zwykle. Sprobuj ponownie za chwile.',
  SECURITY_API_PROBE_FAILED: 'Launcher nie moze teraz polaczyc sie z usluga bezpieczenstwa. Sprobuj ponownie za chwile.',
  SECURITY_API_REQUEST_UNREACHABLE: 'Launcher stracil polaczenie z usluga bezpieczenstwa. Sprobuj ponownie za chwile.',
  SECURITY_API_REQUEST_TIMEOUT: 'Kontrola bezpieczenstwa trwa dluzej niz zwykle. Sprobuj ponownie.',
  SECURITY_API_REQUEST_FAILED: 'Launcher nie mogl teraz zakonczyc kontroli bezpieczenstwa. Sprobuj ponownie.',
  SECURITY_API_RESPONSE_READ_FAILED: 'Launcher otrzymal nieczytelna odpowiedz od uslugi bezpieczenstwa. Sprobuj ponownie.',
  SECURITY_API_RESPONSE_DECODE_FAILED: 'Launcher otrzymal nieoczekiwana odpowiedz od uslugi bezpieczenstwa. Uruchom launcher ponownie i sprobuj jeszcze raz.',
  SECURITY_API_EMPTY_RESPONSE: 'Usluga launchera nie wyslala pelnej odpowiedzi. Sprobuj ponownie.',
  SECURITY_API_HTTP_ERROR: 'Usluga launchera nie mogla zrealizowac zadania. Sprobuj ponownie.',
};

const ru: ErrorCodeTable = {
  SECURITY_API_PROBE_UNREACHABLE: 'Лаунчер пока не может связаться со службой безопасности. Подождите несколько секунд и повторите попытку.',
  SECURITY_API_PROBE_TIMEOUT: 'Связь лаунчера со службой безопасности занимает больше времени, чем обычно. Повторите попытку чуть позже.',
  SECURITY_API_PROBE_FAILED: 'Лаунчер сейчас не может связаться со службой безопасности. Повторите попытку чуть позже.',
  SECURITY_API_REQUEST_UNREACHABLE: 'Лаунчер потерял связь со службой безопасности. Повторите попытку чуть позже.',
  SECURITY_API_REQUEST_TIMEOUT: 'Проверка безопасности занимает больше времени, чем обычно. Повторите попытку.',
  SECURITY_API_REQUEST_FAILED: 'Лаунчер сейчас не может завершить проверку безопасности. Повторите попытку.',
  SECURITY_API_RESPONSE_READ_FAILED: 'Лаунчер получил нечитаемый ответ от службы безопасности. Повторите попытку.',
  SECURITY_API_RESPONSE_DECODE_FAILED: 'Лаунчер получил неожиданный ответ от службы безопасности. Перезапустите лаунчер и повторите попытку.',
  SECURITY_API_EMPTY_RESPONSE: 'Служба лаунчера не прислала полный ответ. Повторите попытку.',
  SECURITY_API_HTTP_ERROR: 'Служба лаунчера не смогла выполнить запрос. Повторите попытку.',
};

const tr: ErrorCodeTable = {
  SECURITY_API_PROBE_UNREACHABLE: 'Baslatici guvenlik hizmetine henuz ulasamadi. Lutfen birkac saniye bekleyip tekrar deneyin.',
  SECURITY_API_PROBE_TIMEOUT: 'Baslaticinin guvenlik hizmetine ulasmasi beklenenden uzun suruyor. Lutfen birazdan tekrar deneyin.',
  SECURITY_API_PROBE_FAILED: 'Baslatici su anda guvenlik hizmetine ulasamiyor. Lutfen birazdan tekrar deneyin.',
  SECURITY_API_REQUEST_UNREACHABLE: 'Baslaticinin guvenlik hizmetiyle baglantisi koptu. Lutfen birazdan tekrar deneyin.',
  SECURITY_API_REQUEST_TIMEOUT: 'Guvenlik kontrolu beklenenden uzun suruyor. Lutfen tekrar deneyin.',
  SECURITY_API_REQUEST_FAILED: 'Baslatici guvenlik kontrolunu su anda tamamlayamadi. Lutfen tekrar deneyin.',
  SECURITY_API_RESPONSE_READ_FAILED: 'Baslatici guvenlik hizmetinden okunamayan bir yanit aldi. Lutfen tekrar deneyin.',
  SECURITY_API_RESPONSE_DECODE_FAILED: 'Baslatici guvenlik hizmetinden beklenmeyen bir yanit aldi. Lutfen baslaticiyi yeniden baslatip tekrar deneyin.',
  SECURITY_API_EMPTY_RESPONSE: 'Baslatici hizmeti eksiksiz bir yanit gondermedi. Lutfen tekrar deneyin.',
  SECURITY_API_HTTP_ERROR: 'Baslatici hizmeti istegi tamamlayamadi. Lutfen tekrar deneyin.',
};

export const errorCodeTexts: Record<Language, ErrorCodeTable> = { en, fr, de, es, pl, ru, tr };
