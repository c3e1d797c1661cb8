// Brings a freshly opened window past the sign-in guard.
export async function enterApp() {}
