import { AnimatePresence, motion, useReducedMotion } from 'framer-motion';
import { ArrowLeft, ChevronDown, Eye, EyeOff, Lock, Mail, User, X } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useCell } from '../controller/cell';
import type { SavedAuthSession } from '../controller/savedSession';
import type { SecurityApiState } from '../controller/securityApi';
import { createSignIn, isSignInUnavailable } from '../controller/signIn';
import { useI18n } from '../i18n';
import { BackgroundVideo } from './BackgroundVideo';
import { GameButton } from './GameButton';
import { LANGUAGE_OPTIONS, languageOption } from './languageOptions';
import { ServiceStatusNotice } from './ServiceGuards';

export interface LoginPageProps {
  logoSrc: string;
  language: string;
  securityApi: SecurityApiState;
  onLogin(session: SavedAuthSession): void;
  onLanguageChange(language: string): void;
  onCloseWindow(): void;
}

const fieldClass =
  'w-full border border-[#1e282d] bg-[#010a13]/70 py-2.5 pl-10 pr-3 font-ui text-sm text-[#f0e6d2] placeholder:text-[#6f6a5c] outline-none transition-colors focus:border-[#c8aa6e]/60 focus-visible:ring-2 focus-visible:ring-[#c8aa6e]';
const labelClass = 'mb-1 block font-gaming text-[10px] uppercase tracking-[0.2em] text-[#a09b8c]';
const linkClass =
  'font-ui text-xs text-[#a09b8c] underline-offset-2 hover:text-[#c8aa6e] hover:underline outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]';

function Field({ id, label, icon, children }: { id: string; label: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className={labelClass}>
        {label}
      </label>
      <div className="relative">
        {icon && <span className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-[#a09b8c]">{icon}</span>}
        {children}
      </div>
    </div>
  );
}

export function LoginPage({ logoSrc, language, securityApi, onLogin, onLanguageChange, onCloseWindow }: LoginPageProps) {
  const { content } = useI18n();
  const t = content.login;
  const reduceMotion = useReducedMotion();
  const [showPassword, setShowPassword] = useState(false);
  // The steps read the props of the latest render.
  const latest = useRef({ language, texts: t, securityApi, onLogin });
  latest.current = { language, texts: t, securityApi, onLogin };
  const [signIn] = useState(() =>
    createSignIn({
      language: () => latest.current.language,
      texts: () => latest.current.texts,
      securityApi: () => latest.current.securityApi,
      onLogin: (session) => latest.current.onLogin(session),
    }),
  );
  useEffect(() => signIn.start(), [signIn]);
  const form = useCell(signIn.form);
  const { mode, submitting, rememberMe, notice } = form;
  const unavailable = isSignInUnavailable(securityApi);
  const submit = (step: () => Promise<void>) => (event: FormEvent) => {
    event.preventDefault();
    void step();
  };

  const current = languageOption(language);
  const fromLeft = mode === 'login';
  const formMotion = {
    initial: { opacity: 0, x: reduceMotion ? 0 : fromLeft ? -20 : 20 },
    animate: { opacity: 1, x: 0 },
    exit: { opacity: 0, x: reduceMotion ? 0 : fromLeft ? 20 : -20 },
    transition: { duration: reduceMotion ? 0 : 0.3 },
  };

  return (
    <div data-testid="login-page" className="relative flex min-h-screen items-center justify-center overflow-hidden bg-[#020617] px-4 py-10">
      <BackgroundVideo />
      <div className="pointer-events-none absolute inset-0 bg-[#020617]/60" />
      <motion.div
        data-testid="login-card"
        data-no-window-drag="true"
        className="relative w-full max-w-[460px] border border-[#c8aa6e]/30 bg-[#010a13]/75 px-8 pb-8 pt-12 shadow-[0_30px_80px_rgba(0,0,0,0.7)] backdrop-blur-2xl"
        initial={{ opacity: 0, y: reduceMotion ? 0 : 30 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: reduceMotion ? 0 : 1.2, ease: [0.22, 1, 0.36, 1] }}
      >
        <div className="pointer-events-none absolute inset-1.5 border border-white/[0.04]" />
        {['left-0 top-0 border-l border-t', 'right-0 top-0 border-r border-t', 'bottom-0 left-0 border-b border-l', 'bottom-0 right-0 border-b border-r'].map((c) => (
          <span key={c} className={`pointer-events-none absolute h-8 w-8 border-[#c8aa6e] ${c}`} />
        ))}
        <div className="absolute right-3 top-3 flex items-center gap-2">
          <label className="flex items-center gap-2 rounded-full border border-[#c8aa6e]/30 bg-[#091428]/80 py-1 pl-2 pr-1">
            <img src={current.flag} alt="" className="h-3 w-[18px] rounded-[2px]" />
            {/* Drawn by the page alone, arrow included: the toolkit's own
                box for a native list is light, under the page's pale text. */}
            <span className="relative flex items-center">
              <select
                aria-label={content.settings.languageSection}
                data-testid="language-picker"
                value={current.code}
                onChange={(e) => onLanguageChange(e.target.value)}
                className="cursor-pointer appearance-none rounded-full bg-[#091428] py-0.5 pl-1 pr-5 font-ui text-[11px] text-[#f0e6d2] outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]"
              >
                {LANGUAGE_OPTIONS.map((o) => (
                  <option key={o.code} value={o.code} className="bg-[#091428] text-[#f0e6d2]">
                    {o.name}
                  </option>
                ))}
              </select>
              <ChevronDown size={12} aria-hidden="true" className="pointer-events-none absolute right-1 text-[#c8aa6e]" />
            </span>
          </label>
          <button
            type="button"
            aria-label={content.header.closeWindow}
            title={content.header.closeWindow}
            data-testid="login-close-window"
            onClick={onCloseWindow}
            className="flex h-7 w-7 items-center justify-center rounded-full border border-[#1e282d] text-[#a09b8c] hover:border-[#ef4444]/50 hover:text-[#ef4444] outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]"
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>

        <div className="flex flex-col items-center text-center">
          <motion.div
            className="logo-shimmer w-72"
            style={{ ['--logo-url' as string]: `url("${logoSrc}")` }}
            initial={{ opacity: 0, scale: reduceMotion ? 1 : 0.8 }}
            animate={{ opacity: 1, scale: 1 }}
            transition={{ duration: reduceMotion ? 0 : 1.5 }}
          >
            <img src={logoSrc} alt={content.app.logoAlt} className="block w-full" />
          </motion.div>
          <motion.div initial={{ opacity: 0 }} animate={{ opacity: 0.7 }} transition={{ delay: reduceMotion ? 0 : 1, duration: 0.6 }}>
            <p className="mt-3 font-gaming text-[9px] uppercase tracking-[0.35em] text-[#c8aa6e]">{t.accessEyebrow}</p>
            <p className="mt-1 text-[15px] italic text-[#d1c7b3]">{t.accessSubtitle}</p>
          </motion.div>
          <div className="my-5 flex w-full items-center gap-2" aria-hidden="true">
            <span className="h-px flex-1 bg-gradient-to-r from-transparent to-[#c8aa6e]/60" />
            {[0, 1, 2].map((i) => (
              <span key={i} className={`rotate-45 bg-[#c8aa6e] ${i === 1 ? 'h-2 w-2' : 'h-1 w-1'}`} />
            ))}
            <span className="h-px flex-1 bg-gradient-to-l from-transparent to-[#c8aa6e]/60" />
          </div>
        </div>

        <ServiceStatusNotice language={language} securityApi={securityApi} />
        <div aria-live="polite" data-testid="login-notice-region">
          {notice && (
            <div
              role={notice.tone === 'error' ? 'alert' : 'status'}
              data-testid="login-notice"
              data-tone={notice.tone}
              className={`mb-4 border px-3 py-2 font-ui text-xs ${
                notice.tone === 'success'
                  ? 'border-[#10b981]/30 bg-[#05251d]/80 text-[#b9f5dd]'
                  : 'border-[#ef4444]/30 bg-[#2a0d13]/80 text-[#fecaca]'
              }`}
            >
              {notice.message}
            </div>
          )}
        </div>

        <AnimatePresence mode="wait" initial={false}>
          {mode === 'login' && (
            <motion.form key="login" {...formMotion} onSubmit={submit(signIn.submitLogin)} className="space-y-4" data-testid="login-form">
              <Field id="login-username" label={t.usernameLabel} icon={<User size={15} aria-hidden="true" />}>
                <input
                  id="login-username"
                  data-testid="login-username"
                  type="text"
                  required
                  autoComplete="username"
                  placeholder={t.usernamePlaceholder}
                  value={form.loginUsername}
                  onChange={(e) => signIn.edit({ loginUsername: e.target.value })}
                  className={fieldClass}
                />
              </Field>
              <Field id="login-password" label={t.passwordLabel} icon={<Lock size={15} aria-hidden="true" />}>
                <input
                  id="login-password"
                  data-testid="login-password"
                  type={showPassword ? 'text' : 'password'}
                  required
                  autoComplete="current-password"
                  placeholder={t.passwordPlaceholder}
                  value={form.loginPassword}
                  onChange={(e) => signIn.edit({ loginPassword: e.target.value })}
                  className={`${fieldClass} pr-10`}
                />
                <button
                  type="button"
                  data-testid="toggle-password"
                  aria-label={t.passwordLabel}
                  aria-pressed={showPassword}
                  onClick={() => setShowPassword((v) => !v)}
                  className="absolute right-2 top-1/2 flex min-h-6 min-w-6 -translate-y-1/2 items-center justify-center p-1 text-[#a09b8c] hover:text-[#c8aa6e] outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]"
                >
                  {showPassword ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
                </button>
              </Field>
              <div className="border border-[#1e282d] bg-[#091428]/50 p-3">
                <p className="font-gaming text-[10px] uppercase tracking-[0.2em] text-[#c8aa6e]">{t.launcherAccessTitle}</p>
                <p className="mt-1 font-ui text-[11px] leading-relaxed text-[#a09b8c]">{t.launcherAccessDescription}</p>
              </div>
              <div className="flex items-center justify-between">
                <label data-testid="remember-me-label" className="group flex cursor-pointer items-center gap-2 font-ui text-xs text-[#a09b8c]">
                  <input
                    type="checkbox"
                    data-testid="remember-me"
                    className="peer sr-only"
                    checked={rememberMe}
                    onChange={(e) => signIn.setRememberMe(e.target.checked)}
                  />
                  <span
                    aria-hidden="true"
                    className="flex h-3.5 w-3.5 items-center justify-center border border-[#c8aa6e]/60 text-[9px] text-[#010a13] peer-checked:bg-[#c8aa6e] peer-focus-visible:ring-2 peer-focus-visible:ring-[#c8aa6e] peer-focus-visible:ring-offset-1 peer-focus-visible:ring-offset-[#010a13]"
                  >
                    {rememberMe ? '✓' : ''}
                  </span>
                  {t.rememberMe}
                </label>
                <button type="button" className={linkClass} data-testid="forgot-link" onClick={() => signIn.switchMode('forgot')}>
                  {t.forgotPasswordLink}
                </button>
              </div>
              <GameButton type="submit" data-testid="login-submit" disabled={unavailable} isLoading={submitting}>
                {submitting ? t.loginButtonLoading : t.loginButton}
              </GameButton>
              <p className="text-center font-ui text-xs text-[#a09b8c]">
                {t.noAccountPrefix}{' '}
                <button type="button" data-testid="register-link" className="font-bold text-[#c8aa6e] hover:underline outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]" onClick={() => signIn.switchMode('register')}>
                  {t.createAccountCta}
                </button>
              </p>
            </motion.form>
          )}
          {mode === 'register' && (
            <motion.form key="register" {...formMotion} onSubmit={submit(signIn.submitRegister)} className="space-y-3" data-testid="register-form">
              <h2 className="text-center font-gaming text-lg text-[#f0e6d2]">{t.registerTitle}</h2>
              <Field id="register-username" label={t.usernameRegisterLabel} icon={<User size={15} aria-hidden="true" />}>
                <input id="register-username" data-testid="register-username" type="text" required autoComplete="username" placeholder={t.usernameRegisterPlaceholder} value={form.registerUsername} onChange={(e) => signIn.edit({ registerUsername: e.target.value })} className={fieldClass} />
              </Field>
              <Field id="register-email" label={t.emailLabel} icon={<Mail size={15} aria-hidden="true" />}>
                <input id="register-email" data-testid="register-email" type="email" required autoComplete="email" placeholder={t.emailPlaceholder} value={form.registerEmail} onChange={(e) => signIn.edit({ registerEmail: e.target.value })} className={fieldClass} />
              </Field>
              <div className="grid grid-cols-2 gap-3">
                <Field id="register-password" label={t.passwordLabel} icon={<Lock size={15} aria-hidden="true" />}>
                  <input id="register-password" data-testid="register-password" type="password" required autoComplete="new-password" placeholder={t.registerPasswordPlaceholder} value={form.registerPassword} onChange={(e) => signIn.edit({ registerPassword: e.target.value })} className={fieldClass} />
                </Field>
                <Field id="register-confirm" label={t.confirmPasswordLabel} icon={<Lock size={15} aria-hidden="true" />}>
                  <input id="register-confirm" data-testid="register-confirm" type="password" required autoComplete="new-password" placeholder={t.confirmPasswordPlaceholder} value={form.registerPasswordConfirm} onChange={(e) => signIn.edit({ registerPasswordConfirm: e.target.value })} className={fieldClass} />
                </Field>
              </div>
              <label className="flex cursor-pointer items-center gap-2 font-ui text-xs text-[#a09b8c]">
                <input type="checkbox" data-testid="register-terms" checked={form.termsAccepted} onChange={(e) => signIn.edit({ termsAccepted: e.target.checked })} className="accent-[#c8aa6e] focus-visible:ring-2 focus-visible:ring-[#c8aa6e]" />
                <span>
                  {t.termsPrefix} <span className="text-[#c8aa6e]">{t.termsLink}</span> <span className="text-[#c8aa6e]">{t.privacyLink}</span>
                </span>
              </label>
              <GameButton type="submit" data-testid="register-submit" disabled={unavailable} isLoading={submitting}>
                {submitting ? t.registerButtonLoading : t.registerButton}
              </GameButton>
              <p className="text-center font-ui text-xs text-[#a09b8c]">
                {t.alreadyHaveAccountPrefix}{' '}
                <button type="button" data-testid="login-link" className="font-bold text-[#c8aa6e] hover:underline outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e]" onClick={() => signIn.switchMode('login')}>
                  {t.loginCta}
                </button>
              </p>
            </motion.form>
          )}
          {mode === 'forgot' && (
            <motion.form key="forgot" {...formMotion} onSubmit={submit(signIn.submitForgot)} className="space-y-4" data-testid="forgot-form">
              <div className="text-center">
                <h2 className="font-gaming text-lg text-[#f0e6d2]">{t.forgotTitle}</h2>
                <p className="mt-1 font-ui text-xs text-[#a09b8c]">{t.forgotSubtitle}</p>
              </div>
              <Field id="forgot-email" label={t.emailLabel} icon={<Mail size={15} aria-hidden="true" />}>
                <input id="forgot-email" data-testid="forgot-email" type="email" required autoComplete="email" placeholder={t.forgotEmailPlaceholder} value={form.forgotEmail} onChange={(e) => signIn.edit({ forgotEmail: e.target.value })} className={fieldClass} />
              </Field>
              <GameButton type="submit" data-testid="forgot-submit" disabled={unavailable} isLoading={submitting}>
                {submitting ? t.forgotButtonLoading : t.forgotButton}
              </GameButton>
              <button type="button" data-testid="back-to-login" className={`${linkClass} mx-auto flex items-center gap-1`} onClick={() => signIn.switchMode('login')}>
                <ArrowLeft size={13} aria-hidden="true" />
                {t.backToLogin}
              </button>
            </motion.form>
          )}
        </AnimatePresence>
      </motion.div>
    </div>
  );
}
