// The page's elements by id (index.html names them).
export const $ = (id) => document.getElementById(id);
