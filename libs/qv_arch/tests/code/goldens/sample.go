package sample

import "strings"

type Words struct{ list []string }

func (w *Words) Longest() string {
	best := ""
	for _, word := range w.list {
		if len(word) > len(best) && !strings.HasPrefix(word, "_") {
			best = word
		}
	}
	return best
}

func Count(values []int) int {
	n := 0
	each := func(v int) { n += v }
	for _, v := range values {
		switch {
		case v > 0:
			each(v)
		}
	}
	return n
}
