import { Component, type ErrorInfo, type ReactNode } from 'react';
import { isChunkLoadError, reloadForNewVersion } from '../reload';

interface Props {
  /** Name of the screen, shown in the message. */
  title: string;
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  try {
    return typeof error === 'string' ? error : JSON.stringify(error);
  } catch {
    return String(error);
  }
}

/** Catches a render failure of one screen so the rest of the window stays usable. */
export class ErrorScreen extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[corvanel] écran en erreur', error, info);
    // A screen whose code vanished with a new deployment: the reload brings the new one.
    if (isChunkLoadError(error)) reloadForNewVersion();
  }

  private retry = () => this.setState({ error: null, failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="error-screen" role="alert">
        <div className="card error-screen__card">
          <h2 className="error-screen__title">Cet écran n'a pas pu s'afficher</h2>
          <p>
            L'écran « {this.props.title} » a levé une erreur pendant son rendu.{' '}
            <strong>Rien n'a été modifié dans votre comptabilité.</strong>
          </p>
          <pre className="error-screen__detail">{errorText(this.state.error)}</pre>
          <div className="actions">
            <button type="button" className="btn btn--primary" onClick={this.retry}>
              Réessayer
            </button>
          </div>
        </div>
      </div>
    );
  }
}
