// Back and forward: where the reader was before following a link to a
// heading or to another document, for this session. A place is a document's
// path with a reading position in it; moving between places that lie in
// other documents opens them as any open does, unsaved edits included.

export const HISTORY_LIMIT = 50;

/**
 * @typedef {{ anchor: string, offset: number, ratio: number }} Position
 * @typedef {{ path: string, position: Position }} Place
 * @typedef {"back" | "forward"} Direction
 */

// The places on either side of the one shown.
export class PlaceHistory {
  constructor(limit = HISTORY_LIMIT) {
    this.limit = limit;
    /** @type {Place[]} newest last */
    this.back = [];
    /** @type {Place[]} nearest last */
    this.forward = [];
  }

  /** @param {Direction} direction */
  sides(direction) {
    return direction === "back" ? [this.back, this.forward] : [this.forward, this.back];
  }

  // A link was followed from this place: what lay ahead is forgotten.
  /** @param {Place} from */
  follow(from) {
    this.back.push(from);
    this.forward = [];
    if (this.back.length > this.limit) this.back.splice(0, this.back.length - this.limit);
  }

  // The next place that way, with `here` put on the other side (when there
  // is a here to come back to); null when there is none.
  /** @param {Direction} direction @param {Place | null} here */
  step(direction, here) {
    const [from, to] = this.sides(direction);
    const place = from.pop();
    if (!place) return null;
    if (here) to.push(here);
    return place;
  }

  // A step whose place could not be shown is taken back.
  /** @param {Direction} direction @param {Place} place @param {boolean} hadHere */
  undo(direction, place, hadHere) {
    const [from, to] = this.sides(direction);
    if (hadHere) to.pop();
    from.push(place);
  }
}

export class ReadingHistory {
  /**
   * @param {object} options
   * @param {() => Place | null} options.here the shown document's place, null when it has no file
   * @param {(place: Place) => Promise<boolean>} options.show shows a place; false when it was not shown
   * @param {PlaceHistory} [options.places]
   */
  constructor({ here, show, places = new PlaceHistory() }) {
    this.here = here;
    this.show = show;
    this.places = places;
    // One move at a time: a key held down must not skip places mid-open.
    this.moving = false;
  }

  /** @param {Place | null} from */
  followed(from) {
    if (from) this.places.follow(from);
  }

  /** @param {Direction} direction */
  async go(direction) {
    if (this.moving) return;
    const here = this.here();
    const place = this.places.step(direction, here);
    if (!place) return;
    this.moving = true;
    let shown = false;
    try {
      shown = await this.show(place);
    } finally {
      if (!shown) this.places.undo(direction, place, Boolean(here));
      this.moving = false;
    }
  }
}
