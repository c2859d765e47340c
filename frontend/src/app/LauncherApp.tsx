import { WindowHeader } from '../features/window/WindowHeader';

export const PRODUCT_NAME = 'Pelmo-Ruvo';

export function LauncherApp() {
  return (
    <div className="relative min-h-screen">
      <WindowHeader title={PRODUCT_NAME} />
      <main className="flex min-h-screen items-center justify-center">
        <p data-testid="product-name" className="font-gaming text-6xl font-black text-[#f0e6d2]">
          {PRODUCT_NAME}
        </p>
      </main>
    </div>
  );
}
