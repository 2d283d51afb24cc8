// What blob-module.js imports.
export const dependencyAnswer = "imported";
