// KaTeX in an on-demand chunk of its own, for the math worker and, where
// workers cannot run, for the page. Its style sheet is the page's business
// and loads separately: a worker has no document to attach it to.
import katex from "katex";

export default katex;
