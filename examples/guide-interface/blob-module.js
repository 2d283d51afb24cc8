// A module whose import is rewritten to a Blob URL before it is run from one.
import { dependencyAnswer } from "./blob-dependency.js";

export const answer = dependencyAnswer;
