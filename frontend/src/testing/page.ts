// Page tests run without animations: every presence transition ends at once.
import { MotionGlobalConfig } from 'framer-motion';

MotionGlobalConfig.skipAnimations = true;

// The shared build machine can be slow: waits for the page allow ten seconds.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 10000 });
