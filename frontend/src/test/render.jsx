// Renders the route table at a path, as the window would show it.
import { render } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { AppRoutes } from '../App.jsx';
import { preloadAllScreens } from '../app/lazyScreen.js';

// The screens loaded on first showing are fetched before any test renders
// them, so a test waits for the screen's own work only.
await preloadAllScreens();

let lastLocation = null;
function LocationProbe() {
  lastLocation = useLocation();
  return null;
}

// The router's current location after the last render.
export const currentLocation = () => lastLocation;

export function renderApp(path = '/', state = undefined) {
  lastLocation = null;
  return render(
    <MemoryRouter initialEntries={[{ pathname: path.split('?')[0], search: path.includes('?') ? `?${path.split('?')[1]}` : '', state }]}>
      <AppRoutes />
      <LocationProbe />
    </MemoryRouter>,
  );
}

export function sampleSession(overrides = {}) {
  return {
    userId: 'u-1',
    email: 'ada@example.com',
    displayName: 'Ada Lovelace',
    phone: '+441234567890',
    token: 'access',
    refreshToken: 'refresh',
    expiresAt: '2030-01-01T00:00:00Z',
    ...overrides,
  };
}
