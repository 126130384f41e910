// The Git check at start: kept only when it found a problem.

import { useEffect, useRef, useState } from "react";

import type { Backend, GitProblem } from "./app";

export function useGitProblem(backend: Backend): GitProblem | null {
  const [problem, setProblem] = useState<GitProblem | null>(null);
  const started = useRef(false);
  useEffect(() => {
    if (started.current || !backend.gitCheck) return;
    started.current = true;
    backend.gitCheck().then(
      (check: Partial<GitProblem> | null) => setProblem(check?.problem ? (check as GitProblem) : null),
      () => setProblem(null),
    );
  }, [backend]);
  return problem;
}
