// The account button's hover effect: a gold trace runs once round the
// button's edge, shedding sparks that drift, fade and link up when close.
import { useEffect, useRef } from 'react';

const PAD = 15;
const STEP = 12;

interface Spark {
  x: number;
  y: number;
  px: number;
  py: number;
  vx: number;
  vy: number;
  age: number;
  life: number;
  size: number;
  color: string;
  wobble: number;
  wobbleSpeed: number;
  wobbleSize: number;
}

const rand = (a: number, b: number) => a + Math.random() * (b - a);

// The point at distance `d` clockwise from the top-left corner of a w × h
// outline, with the direction of travel there.
export function outlinePoint(d: number, w: number, h: number) {
  if (d <= w) return { x: d, y: 0, dx: 1, dy: 0 };
  if (d <= w + h) return { x: w, y: d - w, dx: 0, dy: 1 };
  if (d <= 2 * w + h) return { x: w - (d - w - h), y: h, dx: -1, dy: 0 };
  return { x: 0, y: h - (d - 2 * w - h), dx: 0, dy: -1 };
}

export function SparkBorder({ active }: { active: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const activeRef = useRef(active);
  const frame = useRef<number | null>(null);
  const trace = useRef<number | null>(null);
  const sparks = useRef<Spark[]>([]);
  activeRef.current = active;

  useEffect(() => {
    if (active) trace.current = 0;
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext?.('2d', { alpha: true });
    if (!canvas || !ctx || frame.current !== null) return;
    const tick = () => {
      const w = canvas.clientWidth;
      const h = canvas.clientHeight;
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
      const iw = w - 2 * PAD;
      const ih = h - 2 * PAD;
      const perimeter = 2 * iw + 2 * ih;
      ctx.globalCompositeOperation = 'destination-out';
      ctx.fillStyle = 'rgba(0,0,0,0.1)';
      ctx.fillRect(0, 0, w, h);
      ctx.globalCompositeOperation = 'lighter';
      ctx.lineCap = 'round';
      if (trace.current !== null) {
        const from = trace.current;
        const to = Math.min(perimeter, from + STEP);
        const a = outlinePoint(from, iw, ih);
        const b = outlinePoint(to, iw, ih);
        const stroke = (color: string, width: number, blur: number) => {
          ctx.strokeStyle = color;
          ctx.lineWidth = width;
          ctx.shadowColor = '#c8aa6e';
          ctx.shadowBlur = blur;
          ctx.beginPath();
          ctx.moveTo(a.x + PAD, a.y + PAD);
          ctx.lineTo(b.x + PAD, b.y + PAD);
          ctx.stroke();
        };
        stroke('rgba(200, 170, 110, 0.3)', 3, 4);
        stroke('rgba(255, 255, 255, 0.8)', 1.3, 6);
        if (Math.random() < 0.7) {
          const f = rand(0, 1.5);
          sparks.current.push({
            x: b.x + PAD,
            y: b.y + PAD,
            px: b.x + PAD,
            py: b.y + PAD,
            vx: -b.dx * f + rand(-1, 1),
            vy: -b.dy * f + rand(-1, 1),
            age: 0,
            life: rand(10, 30),
            size: rand(0.4, 1.2),
            color: Math.random() < 0.7 ? '#c8aa6e' : '#ffffff',
            wobble: rand(0, Math.PI * 2),
            wobbleSpeed: rand(0.05, 0.25),
            wobbleSize: rand(0.5, 2.5),
          });
        }
        trace.current = to >= perimeter ? null : to;
      }
      const live: Spark[] = [];
      for (const s of sparks.current) {
        const oldX = s.x + Math.cos(s.wobble) * s.wobbleSize;
        const oldY = s.y + Math.sin(s.wobble) * s.wobbleSize;
        s.wobble += s.wobbleSpeed;
        s.x += s.vx;
        s.y += s.vy;
        s.vx *= 0.92;
        s.vy *= 0.92;
        s.age += 1;
        if (s.age >= s.life) continue;
        const fraction = s.age / s.life;
        ctx.globalAlpha = 1 - fraction * fraction;
        ctx.strokeStyle = s.color;
        ctx.shadowColor = s.color;
        ctx.shadowBlur = 8;
        ctx.lineWidth = s.size;
        ctx.beginPath();
        ctx.moveTo(oldX, oldY);
        ctx.lineTo(s.x + Math.cos(s.wobble) * s.wobbleSize, s.y + Math.sin(s.wobble) * s.wobbleSize);
        ctx.stroke();
        live.push(s);
      }
      for (let i = 0; i < live.length; i++) {
        for (let j = i + 1; j < live.length; j++) {
          const a = live[i];
          const b = live[j];
          const d2 = (a.x - b.x) ** 2 + (a.y - b.y) ** 2;
          if (d2 >= 400) continue;
          ctx.globalAlpha = (1 - d2 / 400) * 0.4 * (1 - a.age / a.life);
          ctx.strokeStyle = '#c8aa6e';
          ctx.shadowBlur = 3;
          ctx.lineWidth = 0.5;
          ctx.beginPath();
          ctx.moveTo(a.x, a.y);
          ctx.quadraticCurveTo((a.x + b.x) / 2 + rand(-2, 2), (a.y + b.y) / 2 + rand(-2, 2), b.x, b.y);
          ctx.stroke();
        }
      }
      ctx.globalAlpha = 1;
      sparks.current = live;
      if (activeRef.current || trace.current !== null || live.length > 0) {
        frame.current = requestAnimationFrame(tick);
      } else {
        ctx.clearRect(0, 0, w, h);
        frame.current = null;
      }
    };
    frame.current = requestAnimationFrame(tick);
  }, [active]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  return (
    <canvas
      ref={canvasRef}
      aria-hidden="true"
      className="pointer-events-none absolute mix-blend-screen"
      style={{ inset: -PAD, width: `calc(100% + ${2 * PAD}px)`, height: `calc(100% + ${2 * PAD}px)` }}
    />
  );
}
