import { Suspense } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import SignInPage from './features/auth/components/SignInPage.jsx';
import RequireAuth from './app/RequireAuth.jsx';
import { lazyScreen } from './app/lazyScreen.js';
import { ErrorBoundary } from './ui/index.js';
import { screens } from './app/screens.jsx';

// In the start bundle: the guard and the sign-in screen, the first screen
// when signed out. The layout of the guarded screens, each of those screens
// and sign-up are loaded when first shown.
const SignUpPage = lazyScreen(() => import('./features/auth/components/SignUpPage.jsx'));
const AppLayout = lazyScreen(() => import('./app/layout/AppLayout.jsx'));

// The route table. A path outside it (the entry page's own name among them)
// goes to "/", so the window never shows an empty page.
export function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/sign-in" element={<SignInPage />} />
        <Route path="/sign-up" element={<SignUpPage />} />
        <Route
          element={
            <RequireAuth>
              <AppLayout />
            </RequireAuth>
          }
        >
          {screens.map((s) => (
            <Route key={s.path} path={s.path} element={s.element} />
          ))}
        </Route>
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    </Suspense>
  );
}

export const APP_FAILED = 'Something went wrong.';

// The last guard: a fault outside the screens' own guards (the layout, the
// sign-in screens) shows a message and a reload instead of a blank window.
export function AppGuard({ children, onRetry = () => window.location.reload() }) {
  return (
    <ErrorBoundary label="The application" message={APP_FAILED} retryLabel="Reload" onRetry={onRetry}
      className="flex h-screen flex-col items-center justify-center gap-3 bg-background px-4 text-center">
      {children}
    </ErrorBoundary>
  );
}

export default function App() {
  return (
    <AppGuard>
      <BrowserRouter>
        <AppRoutes />
      </BrowserRouter>
    </AppGuard>
  );
}
