#pragma once
// Runs the credential helper: checks the command line and the installed
// location, prints the client's key and a line feed. Returns the exit status.
int run_credential_mode(int argc, char** argv);
