// Achievements and play time.
