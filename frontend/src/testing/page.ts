// Page tests run without animations: every presence transition ends at once.
import { MotionGlobalConfig } from 'framer-motion';

MotionGlobalConfig.skipAnimations = true;
