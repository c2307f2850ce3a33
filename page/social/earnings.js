// The Publish view's earnings card.
