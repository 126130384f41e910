// The guide's text, drawing and screenshots are files of the build: vite's
// own declarations say what importing them gives.
/// <reference types="vite/client" />
