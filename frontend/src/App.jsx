import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import SignInPage from './features/auth/components/SignInPage.jsx';
import SignUpPage from './features/auth/components/SignUpPage.jsx';
import RequireAuth from './app/RequireAuth.jsx';
import AppLayout from './app/layout/AppLayout.jsx';
import { screens } from './app/screens.jsx';

// The route table. A path outside it (the entry page's own name among them)
// goes to "/", so the window never shows an empty page.
export function AppRoutes() {
  return (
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
  );
}

export default function App() {
  return (
    <BrowserRouter>
      <AppRoutes />
    </BrowserRouter>
  );
}
