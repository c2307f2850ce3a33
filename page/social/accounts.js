// Accounts, ownership and presence.
