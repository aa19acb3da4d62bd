// The one way into the dictionaries for the rest of the page.
export { dictionaries, type Texts } from './dictionaries';
