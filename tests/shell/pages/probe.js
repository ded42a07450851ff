// A script of the application's own scheme: allowed by the page's policy.
window.externalScriptRan = true;
