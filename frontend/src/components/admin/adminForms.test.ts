import { describe, expect, it } from 'vitest';
import type { LauncherNewsOutput, LauncherSlideOutput } from '../../content/records';
import {
  defaultNews,
  defaultSlide,
  editorHtmlIn,
  editorHtmlOut,
  floatingRecord,
  followedSlug,
  fromLocalInput,
  headerRecord,
  loadNews,
  loadSlide,
  movedIds,
  newsRecord,
  sameEditorContent,
  selectionStep,
  slideRecord,
  slugForm,
  toLocalInput,
} from './adminForms';

// The page's tests run with TZ=Europe/Berlin (UTC+1 in winter, +2 in summer).
describe('the records a save sends', () => {
  it('floating and header items: href trimmed, labels normalised', () => {
    const labels = { ' EN ': '  Portal  ', fr: '', de: '   ', '': 'lost' };
    expect(floatingRecord({ iconKey: 'discord', href: '  https://x.test/a ', isActive: false, labelTranslations: labels })).toEqual({
      iconKey: 'discord',
      href: 'https://x.test/a',
      isActive: false,
      labelTranslations: { en: 'Portal' },
    });
    expect(headerRecord({ href: ' /path ', isActive: true, labelTranslations: { fr: ' Accueil ' } })).toEqual({
      href: '/path',
      isActive: true,
      labelTranslations: { fr: 'Accueil' },
    });
  });

  it.each([
    ['blank image path and copy become none', { imagePath: '   ', legacyCopyKey: '' }, { imagePath: null, legacyCopyKey: null }],
    ['held texts travel untrimmed', { imagePath: ' https://cdn.test/a.png ', legacyCopyKey: ' tobbin-clan' }, { imagePath: ' https://cdn.test/a.png ', legacyCopyKey: ' tobbin-clan' }],
  ])('slide: %s', (_name, fields, expected) => {
    const record = slideRecord({ ...defaultSlide(), ...fields, titles: { EN: ' Title ', fr: ' ' } });
    expect(record).toEqual({ ...defaultSlide(), ...expected, titles: { en: 'Title' }, descriptions: {} });
  });

  it('the default slide shows the fallback slide image with its copy', () => {
    expect(defaultSlide()).toEqual({ imageKey: 'nerrow-stronghold', imagePath: null, legacyCopyKey: 'nerrow-stronghold', titles: {}, descriptions: {}, isActive: true });
  });

  it('news: slug lower-cased, CTA trimmed or none, author trimmed, empty expiry none', () => {
    const now = new Date('2026-03-02T18:00:00.000Z');
    const base = defaultNews(now);
    expect(base.publishedAt).toBe('2026-03-02T18:00:00.000Z');
    expect(base.imageKey).toBe('dravel-fortress-siege');
    const record = newsRecord({
      ...base,
      slug: ' Hello-World ',
      ctaUrl: '  https://x.test/cta  ',
      authorLabel: '  Team ',
      expiresAt: '',
      imagePath: ' ',
      bodyTranslations: { en: ' <p>a</p> ', fr: '' },
    });
    expect(record).toEqual({
      ...base,
      slug: 'hello-world',
      ctaUrl: 'https://x.test/cta',
      authorLabel: 'Team',
      expiresAt: null,
      imagePath: null,
      bodyTranslations: { en: '<p>a</p>' },
    });
    expect(newsRecord({ ...base, ctaUrl: '   ' }).ctaUrl).toBeNull();
  });

  it('loading copies the maps and turns absent optional fields into none', () => {
    const slide = { id: 's', imageKey: 'k', titles: { en: 'T' }, descriptions: {}, orderIndex: 0, isActive: true } as unknown as LauncherSlideOutput;
    const loaded = loadSlide(slide);
    expect(loaded).toEqual({ imageKey: 'k', imagePath: null, legacyCopyKey: null, titles: { en: 'T' }, descriptions: {}, isActive: true });
    loaded.titles.en = 'changed';
    expect(slide.titles.en).toBe('T');
    const news = { ...defaultNews(), id: 'n', orderIndex: 0, slug: undefined, ctaUrl: undefined, expiresAt: undefined } as unknown as LauncherNewsOutput;
    expect(loadNews(news)).toMatchObject({ slug: '', ctaUrl: null, expiresAt: null });
  });
});

describe('the slug', () => {
  it.each([
    ['Hello World!', 'hello-world'],
    ['Été 2025', 'ete-2025'],
    ['  --Déjà   vu--  ', 'deja-vu'],
    ['ﬁne Ｔｅｘｔ', 'fine-text'],
    ['Привет', ''],
    ['hello-', 'hello'],
  ])('%j has the slug form %j', (text, slug) => {
    expect(slugForm(text)).toBe(slug);
  });

  it.each([
    ['an empty slug follows', '', { en: 'Old' }, { en: 'New title' }, 'new-title'],
    ['a slug made from the title follows', 'old-title', { en: 'Old title' }, { en: 'New title' }, 'new-title'],
    ['a slug edited by hand stays', 'my-own', { en: 'Old title' }, { en: 'New title' }, 'my-own'],
    ['the page language picks the title', 'titre', { en: 'Title', fr: 'Titre' }, { en: 'Title', fr: 'Nouveau' }, 'nouveau'],
    ['another language than the page one leaves the source alone', 'titre', { fr: 'Titre' }, { fr: 'Titre', de: 'Titel' }, 'titre'],
  ])('%s', (_name, slug, before, after, expected) => {
    expect(followedSlug(slug, before, after, 'fr')).toBe(expected);
  });
});

describe('the date fields (Europe/Berlin)', () => {
  it.each([
    ['2026-01-15T10:05:00.000Z', '2026-01-15T11:05'],
    ['2026-07-01T22:30:00Z', '2026-07-02T00:30'],
    ['', ''],
    [null, ''],
    ['not a date', ''],
  ])('%j is shown as %j', (iso, local) => {
    expect(toLocalInput(iso)).toBe(local);
  });

  it.each([
    ['2026-01-15T11:05', '2026-01-15T10:05:00.000Z'],
    ['2026-07-02T00:30', '2026-07-01T22:30:00.000Z'],
    ['', null],
    ['2026-02-30T10:00', null],
    ['yesterday', null],
  ])('%j is stored as %j', (local, iso) => {
    expect(fromLocalInput(local)).toBe(iso);
  });
});

describe('the selection rule', () => {
  const items = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  it.each([
    ['an empty list goes back to the default', [], 'a', false, { kind: 'default' }],
    ['an empty list while creating too', [], null, true, { kind: 'default' }],
    ['creating keeps the form', items, null, true, { kind: 'keep' }],
    ['nothing selected takes the first', items, null, false, { kind: 'load', id: 'a', item: items[0] }],
    ['a vanished selection takes the first', items, 'gone', false, { kind: 'load', id: 'a', item: items[0] }],
    ['the selected item is loaded afresh', items, 'b', false, { kind: 'load', id: 'b', item: items[1] }],
  ])('%s', (_name, list, selected, creating, step) => {
    expect(selectionStep(list, selected, creating)).toEqual(step);
  });

  it.each([
    ['second up', 'b', -1, ['b', 'a', 'c']],
    ['second down', 'b', 1, ['a', 'c', 'b']],
    ['first up', 'a', -1, null],
    ['last down', 'c', 1, null],
    ['nothing selected', null, 1, null],
    ['a selection not in the list', 'x', -1, null],
  ] as const)('moving the %s', (_name, selected, step, ids) => {
    expect(movedIds(['a', 'b', 'c'], selected, step)).toEqual(ids);
  });
});

describe('the rich text HTML', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['a\nb\n\nc', '<p>a<br />b</p><p>c</p>'],
    ['1 < 2 & "q" \'s\'', '<p>1 &lt; 2 &amp; &quot;q&quot; &#39;s&#39;</p>'],
    ['<p>kept <b>as is</b></p>', '<p>kept <b>as is</b></p>'],
    ['a <br> b', 'a <br> b'],
    ['x < y > z', '<p>x &lt; y &gt; z</p>'],
  ])('in: %j becomes %j', (value, html) => {
    expect(editorHtmlIn(value)).toBe(html);
  });

  it.each([
    ['<p><br></p>', ''],
    ['  <p></p> ', ''],
    ['', ''],
    ['<p>text</p>\n', '<p>text</p>'],
  ])('out: %j becomes %j', (html, out) => {
    expect(editorHtmlOut(html)).toBe(out);
  });

  it('an empty value matches an empty editor, a changed one does not', () => {
    expect(sameEditorContent('', '<p><br></p>')).toBe(true);
    expect(sameEditorContent('<p>a</p>', ' <p>a</p>')).toBe(true);
    expect(sameEditorContent('<p>b</p>', '<p>a</p>')).toBe(false);
  });
});
