package sample

data class Point(val x: Int, val y: Int)

class Walker(private val steps: List<Int>) {
    fun distance(): Int {
        var total = 0
        for (step in steps) {
            total += when {
                step > 0 -> step
                else -> 0
            }
        }
        return total
    }
}

fun double(values: List<Int>) = values.map { it * 2 }
