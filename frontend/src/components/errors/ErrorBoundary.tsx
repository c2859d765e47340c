import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportFrontendError } from '../../bridge/reportFrontendError';

export const ERROR_BOUNDARY_SOURCE = 'react-error-boundary';

// Where report_frontend_error writes on this system: under $LOCALAPPDATA when
// it is set, else the XDG data folder. The page cannot read the environment,
// so it names both.
export const ERROR_LOG_PLACE = '~/.local/share/com.pelmoruvo.launcher/frontend-error.log';
export const ERROR_LOG_PLACE_OVERRIDE = '$LOCALAPPDATA/com.pelmoruvo.launcher/frontend-error.log';

interface State {
  hasError: boolean;
  message: string;
  stack: string | undefined;
}

function messageOf(error: unknown): string {
  if (error !== null && typeof error === 'object' && typeof (error as Error).message === 'string') {
    return (error as Error).message;
  }
  return String(error);
}

function stackOf(error: unknown): string | undefined {
  if (error !== null && typeof error === 'object') {
    const stack = (error as Error).stack;
    return typeof stack === 'string' ? stack : undefined;
  }
  return undefined;
}

// The page's last line of defence: a failure while rendering replaces the
// whole application with a fixed French page that depends on nothing the
// failure may have broken (no dictionaries, no utility styles).
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { hasError: false, message: '', stack: undefined };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, message: messageOf(error), stack: stackOf(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const stack = `${stackOf(error) ?? ''}\nReact: ${info.componentStack ?? ''}`;
    void reportFrontendError(messageOf(error), stack, ERROR_BOUNDARY_SOURCE);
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
    <div
      role="alert"
      data-testid="error-page"
      style={{
        minHeight: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: '#0a1018',
        color: '#f0e6d2',
        fontFamily: 'system-ui, sans-serif',
        padding: 24,
      }}
    >
      <div style={{ maxWidth: 720, width: '100%' }}>
        <h1 style={{ fontSize: 22, marginBottom: 12, color: '#c8aa6e' }}>Le launcher n'a pas pu démarrer</h1>
        <p style={{ opacity: 0.85, marginBottom: 16 }}>
          Une erreur a empêché l'affichage de l'interface. Un journal a été enregistré dans{' '}
          <code>{ERROR_LOG_PLACE}</code> (ou <code>{ERROR_LOG_PLACE_OVERRIDE}</code> lorsque cette variable est
          définie).
        </p>
        <pre
          style={{
            background: '#091428',
            border: '1px solid #1e282d',
            borderRadius: 8,
            padding: 12,
            fontSize: 12,
            maxHeight: 240,
            overflow: 'auto',
            whiteSpace: 'pre-wrap',
            wordBreak: 'break-word',
          }}
        >
          {stack ? `${message}\n\n${stack}` : message}
        </pre>
        <button
          type="button"
          data-testid="error-reload"
          onClick={() => window.location.reload()}
          style={{
            marginTop: 16,
            padding: '8px 16px',
            background: '#c8aa6e',
            color: '#0a1018',
            border: 'none',
            borderRadius: 6,
            fontWeight: 600,
            cursor: 'pointer',
          }}
        >
          Recharger le launcher
        </button>
      </div>
    </div>
  );
}
