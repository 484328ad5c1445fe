// KaTeX and its style sheet travel together in one on-demand chunk.
import katex from "katex";
import "katex/dist/katex.min.css";

export default katex;
