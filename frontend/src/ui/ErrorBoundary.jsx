import { Component, Fragment } from 'react';
import Button from './Button.jsx';

// Catches what its content throws while rendering, so a fault in one part
// never leaves the window blank: it shows `message` and a button that draws
// the content afresh (a new mounting, so the content's own state starts
// over), or does `onRetry` instead when given. `resetKey` changing (the
// route, for a screen) also starts over.
export default class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false, resetKey: props.resetKey };
    this.attempt = 0;
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  static getDerivedStateFromProps(props, state) {
    if (props.resetKey !== state.resetKey) return { failed: false, resetKey: props.resetKey };
    return null;
  }

  componentDidCatch(error, info) {
    console.error(`${this.props.label ?? 'The screen'} failed:`, error, info?.componentStack ?? '');
  }

  retry = () => {
    if (this.props.onRetry) {
      this.props.onRetry();
      return;
    }
    this.attempt += 1;
    this.setState({ failed: false });
  };

  render() {
    const { children, message, retryLabel, className } = this.props;
    if (!this.state.failed) return <Fragment key={this.attempt}>{children}</Fragment>;
    return (
      <div role="alert" className={className ?? 'flex flex-col items-center gap-3 px-4 py-16 text-center'}>
        <p className="text-text-primary">{message}</p>
        <Button variant="secondary" size="sm" onClick={this.retry}>{retryLabel}</Button>
      </div>
    );
  }
}

