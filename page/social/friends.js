// Friends, chat and profiles.
