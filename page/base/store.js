// The Store view: hero, shelves, Browse, tiles, GOG entries and the
// recommendation model.
