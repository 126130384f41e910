// The code highlighter of the diff's lines, loaded as its own chunk when colouring is on.

import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cmake from "highlight.js/lib/languages/cmake";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import dockerfile from "highlight.js/lib/languages/dockerfile";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import makefile from "highlight.js/lib/languages/makefile";
import markdown from "highlight.js/lib/languages/markdown";
import python from "highlight.js/lib/languages/python";
import qml from "highlight.js/lib/languages/qml";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";

const all = { bash, c, cmake, cpp, csharp, css, dockerfile, go, ini, java, javascript, json, kotlin, makefile, markdown, python, qml, rust, sql, typescript, xml, yaml };
for (const [name, language] of Object.entries(all)) if (!hljs.getLanguage(name)) hljs.registerLanguage(name, language);

// Each line on its own, what the highlighter finds illegal ignored; HTML with the text escaped.
export const highlightLine = (text: string, language: string): string => hljs.highlight(text, { language, ignoreIllegals: true }).value;
