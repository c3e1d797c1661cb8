import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    setupFiles: ['src/test/setup.js'],
    // Generous bounds: a loaded machine (other builds and test runs beside
    // this one) can make a first render take seconds. Tests wait for what
    // they need, so a fault still fails, only later.
    testTimeout: 30_000,
  },
});
