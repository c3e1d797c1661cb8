// Imported first by main.jsx for its effect: the stored session is asked
// for while the rest of the page's modules are still to be evaluated.
import { askForSessionEarly } from './sessionRequest.js';

askForSessionEarly();
