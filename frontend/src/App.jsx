import { Suspense } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import SignInPage from './features/auth/components/SignInPage.jsx';
import RequireAuth from './app/RequireAuth.jsx';
import { lazyScreen } from './app/lazyScreen.js';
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

export default function App() {
  return (
    <BrowserRouter>
      <AppRoutes />
    </BrowserRouter>
  );
}
