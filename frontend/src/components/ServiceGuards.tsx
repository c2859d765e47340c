import { AnimatePresence, motion } from 'framer-motion';
import { AlertTriangle, Loader2 } from 'lucide-react';
import type { SecurityApiState, SecurityApiStatus } from '../controller/securityApi';

type Texts = { eyebrow: string; title: string; message: string; detail: string };

// The guards speak French to French players and English to everyone else.
const SERVICE_TEXTS: Record<'checking' | 'recovering' | 'offline', { en: Texts; fr: Texts }> = {
  checking: {
    en: {
      eyebrow: 'Checking launcher services',
      title: 'Connecting to the launcher security service...',
      message:
        'The launcher is checking its secure services in the background. You can already prepare your account actions while the connection completes.',
      detail: 'If the service is still responding slowly, the action may take a few extra seconds.',
    },
    fr: {
      eyebrow: 'Vérification des services',
      title: 'Connexion au service de sécurité du launcher...',
      message:
        'Le launcher vérifie automatiquement ses services sécurisés en arrière-plan. Vous pouvez déjà préparer vos actions de compte pendant la connexion.',
      detail: 'Si le service répond encore lentement, l’action pourra prendre quelques secondes de plus.',
    },
  },
  recovering: {
    en: {
      eyebrow: 'Recovering connection',
      title: 'The launcher is trying to restore communication...',
      message: 'Account and game actions stay temporarily paused while the launcher reconnects.',
      detail: 'This view will disappear automatically as soon as the service answers again.',
    },
    fr: {
      eyebrow: 'Récupération en cours',
      title: 'Le launcher tente de rétablir la communication...',
      message: 'Les actions du compte et du jeu restent temporairement suspendues pendant la reconnexion.',
      detail: 'La page disparaîtra automatiquement dès que le service répondra de nouveau.',
    },
  },
  offline: {
    en: {
      eyebrow: 'Launcher service unavailable',
      title: 'The launcher security service is currently unreachable.',
      message: 'Login, verification, launch, and synchronization are paused until the service comes back.',
      detail: 'The launcher keeps retrying automatically every few seconds.',
    },
    fr: {
      eyebrow: 'Service temporairement indisponible',
      title: 'Le serveur de sécurité du launcher est inaccessible.',
      message: 'Connexion, vérification, lancement et synchronisation sont mis en pause jusqu’au retour du service.',
      detail: 'Le launcher continue d’essayer automatiquement toutes les quelques secondes.',
    },
  },
};

export function serviceTexts(status: SecurityApiStatus, language: string): Texts {
  const row = status === 'checking' || status === 'recovering' ? SERVICE_TEXTS[status] : SERVICE_TEXTS.offline;
  return language === 'fr' ? row.fr : row.en;
}

export function lastContactText(lastReachableAt: string | null, language: string): string {
  const fr = language === 'fr';
  if (!lastReachableAt || lastReachableAt === '-') {
    return fr ? 'Aucune réponse stable reçue pour le moment.' : 'No stable response has been received yet.';
  }
  return fr ? `Dernier contact confirmé : ${lastReachableAt}` : `Last confirmed contact: ${lastReachableAt}`;
}

interface GuardProps {
  language: string;
  securityApi: SecurityApiState;
}

export function ServiceStatusNotice({ language, securityApi }: GuardProps) {
  if (securityApi.status === 'online') return null;
  const t = serviceTexts(securityApi.status, language);
  const spinning = securityApi.status === 'checking' || securityApi.status === 'recovering';
  return (
    <div
      role="status"
      data-testid="service-status-notice"
      className="mb-4 flex gap-3 border border-[#c8aa6e]/20 bg-[#091428]/70 p-3 text-left"
    >
      <div className="flex h-10 w-10 shrink-0 items-center justify-center border border-[#c8aa6e]/25 bg-[#010a13]/60">
        {spinning ? (
          <Loader2 size={18} className="animate-spin text-[#c8aa6e]" aria-hidden="true" />
        ) : (
          <AlertTriangle size={18} className="text-[#f59e0b]" aria-hidden="true" />
        )}
      </div>
      <div className="min-w-0">
        <p className="font-gaming text-[9px] uppercase tracking-[0.3em] text-[#c8aa6e]">{t.eyebrow}</p>
        <p className="font-ui text-[12px] font-semibold text-[#f0e6d2]">{t.title}</p>
        <p className="font-ui text-[11px] text-[#d1c7b3]">{t.message}</p>
        <p className="font-ui text-[11px] text-[#a09b8c]">{securityApi.message || t.detail}</p>
      </div>
    </div>
  );
}

export function ServiceUnavailableOverlay({ language, securityApi, visible }: GuardProps & { visible: boolean }) {
  const fr = language === 'fr';
  const t = serviceTexts('offline', language);
  return (
    <AnimatePresence>
      {visible && (
        <motion.div
          key="service-unavailable"
          data-testid="service-unavailable-overlay"
          role="alertdialog"
          aria-modal="true"
          aria-labelledby="service-unavailable-title"
          className="fixed inset-0 z-[120] flex items-center justify-center bg-[#01060d]/[0.92] p-6 backdrop-blur-xl"
          initial={{ opacity: 0, scale: 0.985 }}
          animate={{ opacity: 1, scale: 1 }}
          exit={{ opacity: 0, scale: 1.01 }}
          transition={{ duration: 0.35, ease: 'easeOut' }}
        >
          <div className="pointer-events-none absolute inset-0 bg-[radial-gradient(circle_at_30%_30%,rgba(200,170,110,0.08),transparent_60%),radial-gradient(circle_at_70%_70%,rgba(0,212,255,0.06),transparent_60%)]" />
          <div className="pointer-events-none absolute inset-x-0 top-0 h-px bg-gradient-to-r from-transparent via-[#c8aa6e]/50 to-transparent" />
          <div className="pointer-events-none absolute inset-x-0 bottom-0 h-px bg-gradient-to-r from-transparent via-[#c8aa6e]/50 to-transparent" />
          <div className="relative w-full max-w-3xl text-center">
            <div className="relative mx-auto mb-6 flex h-24 w-24 items-center justify-center">
              <motion.div
                className="absolute inset-0 rounded-full bg-[#c8aa6e]/30 blur-2xl"
                animate={{ opacity: [0.35, 0.65, 0.35], scale: [0.96, 1.05, 0.96] }}
                transition={{ duration: 2.2, repeat: Infinity }}
              />
              <motion.div className="absolute inset-2 rotate-45 border border-[#c8aa6e]/40" animate={{ rotate: 405 }} transition={{ duration: 16, ease: 'linear', repeat: Infinity }} />
              <motion.div className="absolute inset-5 rotate-45 border border-[#c8aa6e]/60" animate={{ rotate: -315 }} transition={{ duration: 12, ease: 'linear', repeat: Infinity }} />
              <AlertTriangle size={28} className="relative text-[#f59e0b]" aria-hidden="true" />
            </div>
            <p className="font-gaming text-[10px] uppercase tracking-[0.35em] text-[#c8aa6e]">{t.eyebrow}</p>
            <h2 id="service-unavailable-title" className="mt-3 font-gaming text-2xl text-[#f0e6d2]">
              {t.title}
            </h2>
            <p className="mt-3 font-ui text-sm text-[#d1c7b3]">{t.message}</p>
            <p className="mt-2 font-ui text-xs text-[#a09b8c]">{securityApi.message || t.detail}</p>
            <div className="relative mx-auto my-6 h-px w-full overflow-hidden bg-[#c8aa6e]/20">
              <motion.div
                className="absolute inset-y-0 w-1/3 bg-[#c8aa6e]"
                animate={{ left: ['-120%', '280%'] }}
                transition={{ duration: 1.8, ease: 'linear', repeat: Infinity }}
              />
            </div>
            <div className="grid grid-cols-2 gap-4 text-left">
              <div className="border border-[#1e282d] bg-[#091428]/60 p-3">
                <p className="font-ui text-[10px] uppercase tracking-widest text-[#a09b8c]">{fr ? 'État actuel' : 'Current state'}</p>
                <p className="font-ui text-sm text-[#f0e6d2]">{fr ? 'Service temporairement indisponible' : 'Service temporarily unavailable'}</p>
              </div>
              <div className="border border-[#1e282d] bg-[#091428]/60 p-3">
                <p className="font-ui text-[10px] uppercase tracking-widest text-[#a09b8c]">{fr ? 'Dernière liaison stable' : 'Last stable contact'}</p>
                <p className="font-ui text-sm text-[#f0e6d2]">{lastContactText(securityApi.lastReachableAt, language)}</p>
              </div>
            </div>
            <p className="mt-6 font-ui text-xs text-[#a09b8c]">
              {fr
                ? 'Le launcher retirera automatiquement cet écran dès que la communication sera rétablie.'
                : 'The launcher will remove this screen automatically as soon as communication is restored.'}
            </p>
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
