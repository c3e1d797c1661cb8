import { BrowserRouter, Route, Routes } from 'react-router';
import StartPage from './features/start/components/StartPage.jsx';

export default function App() {
  return (
    <BrowserRouter>
      <Routes>
        <Route path="/" element={<StartPage />} />
        <Route path="/index.html" element={<StartPage />} />
      </Routes>
    </BrowserRouter>
  );
}
