// Everything the splash hides: the sign-in page, the switch between it and
// the signed-in page (whose own chunk follows only after sign-in), and the
// overlay of an unreachable service. One chunk, fetched after the splash has
// been painted, so the animation library travels here and not in the entry.
import { AnimatePresence, motion, useReducedMotion } from 'framer-motion';
import { lazy, Suspense } from 'react';
import type { SavedAuthSession } from '../controller/savedSession';
import { LoginPage, type LoginPageProps } from './LoginPage';
import type { MainPageProps } from './MainPage';

export { ServiceUnavailableOverlay } from './ServiceGuards';

const MainPage = lazy(() => import('./MainPage'));

export interface PageSwitchProps {
  session: SavedAuthSession | null;
  login: LoginPageProps;
  main: Omit<MainPageProps, 'session'>;
}

// Either page, one at a time: the leaving one finishes before the entering one starts.
export function PageSwitch({ session, login, main }: PageSwitchProps) {
  const reduceMotion = useReducedMotion();
  const pageTransition = {
    initial: { opacity: 0, scale: reduceMotion ? 1 : 0.98, filter: reduceMotion ? 'none' : 'blur(10px)' },
    // The filter is dropped once the page has arrived: a filtered ancestor
    // would hold the fixed header and side menu to the page instead of the window.
    animate: { opacity: 1, scale: 1, filter: reduceMotion ? 'none' : 'blur(0px)', transitionEnd: { filter: 'none' } },
    exit: { opacity: 0, scale: reduceMotion ? 1 : 1.02, filter: reduceMotion ? 'none' : 'blur(20px)' },
    transition: { duration: reduceMotion ? 0 : 0.8, ease: 'easeOut' as const },
  };
  return (
    <AnimatePresence mode="wait">
      {session ? (
        <motion.div key="main" {...pageTransition}>
          <Suspense fallback={null}>
            <MainPage session={session} {...main} />
          </Suspense>
        </motion.div>
      ) : (
        <motion.div key="login" {...pageTransition}>
          <LoginPage {...login} />
        </motion.div>
      )}
    </AnimatePresence>
  );
}
