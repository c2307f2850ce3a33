// The launcher update check.
