// The page's modules form no cycle: each imports only what sits below it. Type-only
// imports count too, since a cycle of types ties the modules together as much.
export default {
  forbidden: [
    {
      name: "no-circular",
      severity: "error",
      comment: "A module may not import, through any chain, a module that imports it.",
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    doNotFollow: { path: "node_modules" },
  },
};
