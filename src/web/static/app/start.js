// Start: hands the shell its pages, then boots

registerPages({
  overview,
  server: serverPage,
  player: playerPage,
  players: playersPage,
  events: eventsPage,
  bans: bansPage,
  schedules: schedulesPage,
  settings: settingsPage,
});
applyStoredTheme();
document.addEventListener('keydown', onGlobalKey);
window.addEventListener('hashchange', () => {
  if (S.me) render();
});
boot();
