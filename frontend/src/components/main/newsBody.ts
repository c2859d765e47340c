// A news body as it is written into the page: markup kept, plain text turned
// into paragraphs, and always sanitised with the HTML profile (no SVG or
// MathML, no scripts, no event handlers).
import DOMPurify from 'dompurify';
import { newsBodyHtml } from '../../content/news';

export function sanitizedNewsBody(text: string): string {
  return DOMPurify.sanitize(newsBodyHtml(text), { USE_PROFILES: { html: true } });
}
