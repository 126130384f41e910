using System.Collections.Generic;

namespace Samples
{
    public class Counter
    {
        private readonly List<int> items = new List<int>();

        public void Add(int item)
        {
            if (item > 0 || item == -1) items.Add(item);
        }

        public int Total()
        {
            var sum = 0;
            foreach (var item in items) sum += item > 0 ? item : 0;
            return sum;
        }
    }
}
