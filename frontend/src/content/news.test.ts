// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { sanitizedNewsBody } from '../components/main/newsBody';
import { dictionaryFor } from '../i18n';
import type { LauncherNewsOutput } from './records';
import {
  FALLBACK_NEWS,
  NEWS_IMAGES,
  newsBodyHtml,
  newsExcerpt,
  newsImage,
  newsLayout,
  newsTexts,
  plainExcerpt,
  shownNews,
  sortAdminNewsItems,
  sortNewsItems,
} from './news';

function news(id: string, over: Partial<LauncherNewsOutput> = {}): LauncherNewsOutput {
  return {
    ...FALLBACK_NEWS[1],
    id,
    legacyCopyId: undefined,
    isPinned: false,
    isFeatured: false,
    orderIndex: 0,
    publishedAt: '2026-01-01T00:00:00Z',
    ...over,
  };
}

describe('news texts', () => {
  it('fills the sample protocol placeholders so no braces show', () => {
    const third = newsTexts(FALLBACK_NEWS[2], 'en');
    expect(third.title).toBe('Ithral Rebalance V3.9');
    expect(third.body.startsWith('v3.9 brings')).toBe(true);
    expect(`${third.title}${third.body}${third.summary}`).not.toMatch(/[{}]/);
  });

  it('falls back from the item to the sample texts to the placeholders', () => {
    const bare = news('bare', { category: 'patch_notes', bodyTranslations: {}, summaryTranslations: { en: 'Short' } });
    expect(newsTexts(bare, 'fr')).toEqual({
      title: 'Pelmo-Ruvo',
      body: 'Short',
      summary: 'Short',
      tag: 'Patch Notes',
      ctaLabel: dictionaryFor('fr').news.readMore,
    });
    const empty = news('empty', { legacyCopyId: 'x' });
    expect(newsTexts(empty, 'en').body).toBe('Launcher news will appear here once it is published.');
    expect(newsTexts(news('nine', { legacyCopyId: 9 }), 'en').title).toBe('Pelmo-Ruvo');
  });

  it('picks the image: its path, else its key, else the first news image', () => {
    expect(newsImage({ imagePath: 'http://127.0.0.1/media/a.svg', imageKey: 'vellith-vein' })).toBe('http://127.0.0.1/media/a.svg');
    expect(newsImage({ imagePath: '   ', imageKey: 'vellith-vein' })).toBe(NEWS_IMAGES['vellith-vein']);
    expect(newsImage({ imagePath: null, imageKey: 'unknown' })).toBe(NEWS_IMAGES['dravel-fortress-siege']);
  });
});

describe('newsExcerpt', () => {
  const words = (n: number) => 'x'.repeat(n);
  it.each([
    ['markup and &nbsp; become spaces, lines joined', '<p>One&NBSP;two</p>\n\n  <b>three</b>  \n', 220, 'One two three'],
    ['a text at the limit is whole', words(120), 120, words(120)],
    // The last space within the cut lies at 50: not beyond 60, so the cut stays at 220.
    ['a late-enough space is not found: cut at the limit', `${words(50)} ${words(249)}`, 220, `${words(50)} ${words(169)}...`],
    ['cut at the last space beyond 60', `${words(70)} ${words(200)}`, 120, `${words(70)}...`],
  ])('%s', (_name, text, limit, expected) => {
    expect(plainExcerpt(text, limit)).toBe(expected);
  });

  it('uses the summary first', () => {
    const item = news('s', { summaryTranslations: { en: 'Summary' }, bodyTranslations: { en: 'Body' } });
    expect(newsExcerpt(item, 'en', 120)).toBe('Summary');
  });
});

describe('orders', () => {
  const list = [
    news('old', { orderIndex: 1, publishedAt: '2026-01-01T00:00:00Z' }),
    news('new', { orderIndex: 1, publishedAt: '2026-02-01T00:00:00Z' }),
    news('pinned', { orderIndex: 9, isPinned: true }),
    news('featured', { orderIndex: 5, isFeatured: true }),
    news('bad-date', { orderIndex: 0, publishedAt: 'not a date' }),
    news('first', { orderIndex: 0 }),
  ];
  it('public: pinned, featured, order, then newest; unreadable dates compare equal', () => {
    expect(sortNewsItems(list).map((n) => n.id)).toEqual(['pinned', 'featured', 'bad-date', 'first', 'new', 'old']);
  });
  it('administration: order, then newest; flags do not count', () => {
    expect(sortAdminNewsItems(list).map((n) => n.id)).toEqual(['bad-date', 'first', 'new', 'old', 'featured', 'pinned']);
  });
  it('the samples by order, not by date, the pinned one leading', () => {
    expect(sortNewsItems([...FALLBACK_NEWS].reverse()).map((n) => n.legacyCopyId)).toEqual([1, 2, 3]);
  });
  it('what is shown and how many cards', () => {
    expect(shownNews(null, false, false)).toBeNull();
    expect(shownNews(null, true, true)).toBe(FALLBACK_NEWS);
    expect(shownNews(null, false, true)).toEqual([]);
    const eight = Array.from({ length: 8 }, (_, i) => news(`n${i}`, { orderIndex: i }));
    expect(newsLayout(eight, false)).toMatchObject({ lead: eight[0], hasMore: true });
    expect(newsLayout(eight, false).cards).toHaveLength(6);
    expect(newsLayout(eight, true).cards).toHaveLength(7);
    expect(newsLayout(eight.slice(0, 7), false).hasMore).toBe(false);
  });
});

describe('news bodies', () => {
  it.each([
    ['plain text becomes paragraphs with line breaks', 'one\r\ntwo\n\nthree', '<p>one<br />two</p><p>three</p>'],
    ['plain text is escaped', `a & b < c > "d" 'e'`, '<p>a &amp; b &lt; c &gt; &quot;d&quot; &#39;e&#39;</p>'],
    ['markup is kept as written', '  <p>Hi</p>\n\n<p>There</p> ', '<p>Hi</p>\n\n<p>There</p>'],
    ['a lone less-than is not markup', '1 < 2', '<p>1 &lt; 2</p>'],
  ])('%s', (_name, text, expected) => {
    expect(newsBodyHtml(text)).toBe(expected);
  });

  it('is sanitised: scripts, handlers and SVG go, bold, tables and links stay', () => {
    const html = sanitizedNewsBody(
      '<p onclick="alert(1)"><b>Bold</b><script>alert(2)</script></p><table><tr><td>Cell</td></tr></table><svg><circle/></svg><a href="https://example.test/">Link</a><img src=x onerror="alert(3)">',
    );
    expect(html).not.toMatch(/script|onclick|onerror|svg/i);
    expect(html).toContain('<b>Bold</b>');
    expect(html).toContain('<td>Cell</td>');
    expect(html).toContain('<a href="https://example.test/">Link</a>');
  });
});
