// Checkout, payment methods, Halcyon credit, resale and lending.
