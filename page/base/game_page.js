// Store and GOG game pages and the screenshot lightbox.
