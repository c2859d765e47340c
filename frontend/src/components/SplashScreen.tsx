import { AnimatePresence, motion } from 'framer-motion';
import { useI18n } from '../i18n';

export const SPLASH_MS = 1400;

// The full-window overlay of the first moments; start-up and the sign-in
// page run beneath it from the start.
export function SplashScreen({ visible, logoSrc }: { visible: boolean; logoSrc: string }) {
  const { content } = useI18n();
  return (
    <AnimatePresence>
      {visible && (
        <motion.div
          key="splash"
          data-testid="splash"
          role="status"
          aria-label={content.app.loadingLabel}
          className="fixed inset-0 z-[100] flex flex-col items-center justify-center bg-[#010a13]"
          exit={{ opacity: 0, scale: 1.1, filter: 'blur(20px)' }}
          transition={{ duration: 1, ease: 'easeInOut' }}
        >
          <motion.div
            className="logo-shimmer w-[500px]"
            style={{ ['--logo-url' as string]: `url("${logoSrc}")` }}
            initial={{ opacity: 0, scale: 0.9, filter: 'blur(10px)' }}
            animate={{ opacity: 1, scale: 1, filter: 'blur(0px)' }}
            transition={{ duration: 1.2, ease: 'easeOut' }}
          >
            <img
              src={logoSrc}
              alt={content.app.logoAlt}
              className="block w-full brightness-110 drop-shadow-[0_0_18px_rgba(200,170,110,0.25)]"
            />
          </motion.div>
          <div className="relative mt-8 h-px w-80 overflow-hidden bg-gradient-to-r from-transparent via-[#c8aa6e]/60 to-transparent">
            <motion.div
              className="absolute inset-y-0 w-1/2 bg-gradient-to-r from-transparent via-[#f4d58d] to-transparent"
              animate={{ x: ['-100%', '200%'] }}
              transition={{ duration: 1.4, ease: 'linear', repeat: Infinity }}
            />
          </div>
          <motion.p
            className="mt-6 font-gaming text-[10px] uppercase tracking-[0.6em] text-[#c8aa6e]"
            animate={{ opacity: [0.3, 0.7, 0.3] }}
            transition={{ duration: 2, repeat: Infinity }}
          >
            {content.app.loadingLabel}
          </motion.p>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
