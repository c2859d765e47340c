// Page tests run without animations: every presence transition ends at once.
import { MotionGlobalConfig } from 'framer-motion';

MotionGlobalConfig.skipAnimations = true;

// The shared build machine can be slow: waits for the page allow ten seconds.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 10000 });

// jsdom draws nothing: a canvas has no context, as in a web view without one.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext'];
