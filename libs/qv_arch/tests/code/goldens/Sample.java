package sample;

import java.util.List;

public class Sample {
    private final List<Integer> values;

    public Sample(List<Integer> values) { this.values = values; }

    public int positive() {
        int n = 0;
        for (int v : values) {
            if (v > 0 && v != 7) n++;
        }
        return n;
    }

    public Runnable task() {
        return () -> System.out.println(positive());
    }
}
