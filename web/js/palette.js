// The page's colours: each leg has its own in the view, the pulse diagram and
// the plots, so a leg is the same colour wherever it shows.
export const LEG_COLOURS = ['#e4572e', '#29a19c', '#f3a712', '#6a4c93'];
// Legs whose servos are limp (relax), and the body.
export const LIMP_COLOUR = '#8a8a8a';
export const BODY_COLOUR = '#3d405b';
