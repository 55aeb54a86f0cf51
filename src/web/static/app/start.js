// Start

applyStoredTheme();
document.addEventListener('keydown', onGlobalKey);
window.addEventListener('hashchange', () => {
  if (S.me) render();
});
boot();
