export { default as Button, focusRing } from './Button.jsx';
export { default as Card } from './Card.jsx';
export { default as StatusBadge } from './StatusBadge.jsx';
export { default as Modal } from './Modal.jsx';
export { default as Spinner } from './Spinner.jsx';
export { default as ProgressBar } from './ProgressBar.jsx';
export { default as Field, inputClass } from './Field.jsx';
export { default as ThemeButtons } from './ThemeButtons.jsx';
export { default as Alert } from './Alert.jsx';
