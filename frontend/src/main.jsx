// Imported first: the stored session is asked for before the rest of the
// page's script is evaluated and before the first render.
import './app/askSessionEarly.js';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// Loaded first: the theme is applied before the first screen is drawn.
import './stores/themeStore.js';
import App from './App.jsx';
import './index.css';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
