import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportFrontendError } from '../../bridge/reportFrontendError';
import { removeDocumentSplash } from '../documentSplash';
import {
  ERROR_PAGE_INTRO,
  ERROR_PAGE_RELOAD,
  ERROR_PAGE_STYLES,
  ERROR_PAGE_TITLE,
  errorDetails,
  errorMessageOf,
  errorStackOf,
} from './errorPage';

export const ERROR_BOUNDARY_SOURCE = 'react-error-boundary';

interface State {
  hasError: boolean;
  message: string;
  stack: string | undefined;
}

// The page's last line of defence: a failure while rendering replaces the
// whole application with a fixed French page that depends on nothing the
// failure may have broken (no dictionaries, no utility styles).
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { hasError: false, message: '', stack: undefined };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, message: errorMessageOf(error), stack: errorStackOf(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    // The error page stands alone: not even the document's splash covers it.
    removeDocumentSplash();
    const stack = `${errorStackOf(error) ?? ''}\nReact: ${info.componentStack ?? ''}`;
    void reportFrontendError(errorMessageOf(error), stack, ERROR_BOUNDARY_SOURCE);
  }

  render(): ReactNode {
    if (!this.state.hasError) {
      return this.props.children;
    }
    return <ErrorPage message={this.state.message} stack={this.state.stack} />;
  }
}

export function ErrorPage({ message, stack }: { message: string; stack: string | undefined }) {
  return (
    <div role="alert" data-testid="error-page" style={ERROR_PAGE_STYLES.page}>
      <div style={ERROR_PAGE_STYLES.column}>
        <h1 style={ERROR_PAGE_STYLES.title}>{ERROR_PAGE_TITLE}</h1>
        <p style={ERROR_PAGE_STYLES.intro}>
          {ERROR_PAGE_INTRO.map((part, i) => (part.code ? <code key={i}>{part.text}</code> : part.text))}
        </p>
        <pre style={ERROR_PAGE_STYLES.details}>{errorDetails(message, stack)}</pre>
        <button type="button" data-testid="error-reload" onClick={() => window.location.reload()} style={ERROR_PAGE_STYLES.reload}>
          {ERROR_PAGE_RELOAD}
        </button>
      </div>
    </div>
  );
}
