// The page script. Until it arrives the page shows its static state.
