import clsx from 'clsx';
import { forwardRef } from 'react';
import { focusRing } from './Button.jsx';

// A button that shows only an icon. `label` is required: it names the
// button (aria-label) and is its tooltip (title, unless `title` gives
// another text). `icon` is the icon component, drawn `size` px and hidden
// from assistive technology, styled by `iconClassName`. The keyboard focus
// shows the focus ring of every other control; `className` adds the
// button's own padding and colours, and other attributes pass through.
const IconButton = forwardRef(function IconButton({
  label, title = label, icon: Icon, size = 16, iconClassName, className, type = 'button', ...rest
}, ref) {
  if (typeof label !== 'string' || label.trim() === '') throw new TypeError('IconButton needs a label');
  return (
    <button
      ref={ref}
      type={type}
      {...rest}
      aria-label={label}
      title={title}
      className={clsx('inline-flex items-center justify-center rounded-button', focusRing, className)}
    >
      <Icon size={size} aria-hidden="true" className={iconClassName} />
    </button>
  );
});

export default IconButton;
