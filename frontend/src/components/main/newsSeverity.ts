// The severity chip of a news item, on its card and in its dialog: red for
// "critical", amber for "warning", gold for anything else.
export function severityClasses(severity: string): string {
  if (severity === 'critical') return 'border-[#ef4444]/35 bg-[#ef4444]/12 text-[#fca5a5]';
  if (severity === 'warning') return 'border-[#f59e0b]/35 bg-[#f59e0b]/12 text-[#fcd34d]';
  return 'border-[#c8aa6e]/35 bg-[#c8aa6e]/12 text-[#f0e6d2]';
}
